// The engine through its call gate against SQLite, same machine, same
// records, one run.
//
//   engine_bench [--scale X] [--n1 N] [--n2 N] [--n3 N] [--4m] [--runs R]
//                [--budget-mb M] [--dir D] [--lib-dir D] [--only PATH]
//                [--all-settings] [--engine-only]
//
// --only 1c runs only the paths whose name starts with "1c" (path 3 needs
// the files of path 1d and makes them when 1d is left out).
// --engine-only: paths 1 and 2 without SQLite (the engine, its split and,
// for path 2, writing the bytes once; for profiling, judges nothing).
//
// The engine is reached the way the program reaches it: its library
// (libct827Sng.so, libct827Mul.so for the shared paths) is loaded with
// dlopen from the folder of this program and every operation goes through
// the call gate `ctree`, with the calls the data layer makes:
//   an add      = set a save point (8399; outside a transaction it answers
//                 71, as the data layer sees it), add (296), current
//                 position (926) and, for files with their indexes, re-read
//                 of the stored record (2350) for its sequence number;
//   open        = create (8543), close (352), open through the stored
//                 description (9156) in the data layer's mode: exclusive
//                 0x0000, shared 0x0001, transaction-logged +0x30;
//   data-only   = after 9156 and 352, open of the data file alone through
//                 8545 (no indexes), the caller numbering the records
//                 (the data layer's numbered data-only open), the appends
//                 gathered (728 item 40) as the conversion's new files;
//   rebuild     = 8542 with the full description;
//   search      = key in program form, TFRMKEY, equal search (338).
//
// Records: 200 bytes: 0 delete flag, 2 sequence number, 10 NAME text 20
// (unique), 30 GROUP text 10 (duplicates), 40 ID text 12 (unique), filler.
// Indexes: sequence number (serial), NAME, GROUP, ID; keys arrive in random
// order. SQLite: the same columns (sequence number as INTEGER PRIMARY KEY)
// and three indexes, set up as a competent user would: WAL, synchronous
// NORMAL, page cache and mmap of the same memory budget, prepared
// statements, every read inside one read transaction.
//
// Paths (engine time includes making the files durable: flush and close):
//   1a  N1 adds, exclusive open
//   1b  N1 adds, shared open (multi-user library)
//   1c  N1 adds in one transaction with a save point per add, exclusive
//   1d  the same, shared open
//   2   N2 data-only adds, close, rebuild of the indexes (1M; 4M with --4m),
//       against writing the same bytes once sequentially with one fsync
//   3a  N3 equal-key searches with record reads, exclusive open
//   3b  the same, shared open
// SQLite settings per path: for 1a/1b one transaction, for 1c/1d one
// transaction with a SAVEPOINT / RELEASE around each insert, each with
// normal and with exclusive locking (measured once for both open modes);
// for 2 one transaction (--all-settings: also with exclusive locking); for 3
// one read transaction; every path also with SQLite's default settings (no
// pragmas: rollback journal, synchronous FULL, default cache, no mmap). Each
// SQLite figure is printed with its own ratio; the judged ratio is engine /
// the fastest SQLite setting. Path 1b is judged against SQLite giving the
// same promise as an add in shared mode (visible to every other process
// and kept after its writer's death as it returns): a commit per insert,
// WAL, synchronous NORMAL; the one-transaction figures are printed beside
// it (not counted).
//
// Default sizes: 100 000 adds and searches, 1M data-only adds; the issue's
// review used --n1 200000 --n3 200000 --4m.
//
// Every measurement runs in a forked child that loads what it needs; its
// peak memory is the child's RSS high-water mark (getrusage through wait4).
// Each figure is the median of R runs (default 3); peak memory the largest.
#include "engine/gate/ctgate.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRecLen = 200;
constexpr int kNameOff = 10, kNameLen = 20;
constexpr int kGroupOff = 30, kGroupLen = 10;
constexpr int kIdOff = 40, kIdLen = 12;

struct Options {
  uint32_t n1 = 100000, n2 = 1000000, n3 = 100000;
  bool allSettings = false;  // path 2 also with SQLite's exclusive locking
  bool fourM = false;
  bool engineOnly = false;  // paths 1 and 2 without SQLite
  int runs = 3;
  uint64_t budgetMb = 1024;
  std::string dir;
  std::string libDir;
  std::string only;  // run only the paths whose name starts with it
};
Options opt;

struct Clock {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

[[noreturn]] void die(const char* what, long code) {
  std::fprintf(stderr, "engine_bench: %s failed (%ld)\n", what, code);
  std::fflush(stderr);
  ::_exit(3);
}

// The n-th record in "random" order: a fixed permutation of 1..n, so that no
// child needs a table of ids (which would count in its peak memory).
uint32_t permuted(uint32_t i, uint32_t n) {
  // 2654435761 is prime and larger than any n used, so i -> i * p mod n is a
  // permutation of 0..n-1.
  return uint32_t((uint64_t(i) * 2654435761ull + 12345) % n) + 1;
}

void fillRecord(uint8_t* r, uint32_t id, int32_t seq) {
  std::memset(r, 0, kRecLen);
  std::memcpy(r + 2, &seq, 4);
  char buf[64];
  // Text keys keep their last byte 0: the unique part lies in the first
  // width - 1 bytes.
  std::snprintf(buf, sizeof buf, "NM%010u%07u", (id * 2654435761u) % 1000000000u, id % 10000000u);
  std::memcpy(r + kNameOff, buf, kNameLen - 1);
  std::snprintf(buf, sizeof buf, "G%08u", (id * 40503u) % 5000u);
  std::memcpy(r + kGroupOff, buf, kGroupLen - 1);
  std::snprintf(buf, sizeof buf, "ID%09u", id);
  std::memcpy(r + kIdOff, buf, kIdLen - 1);
  for (int i = kIdOff + kIdLen; i < kRecLen; ++i) r[i] = uint8_t('a' + (id * 7 + uint32_t(i)) % 26);
}

// ---------------------------------------------------------------- the gate

struct Gate {
  void* handle = nullptr;
  CtreeFn ctree = nullptr;
  TfrmkeyFn tfrmkey = nullptr;
  GetCtreeGVFn getGV = nullptr;

  explicit Gate(bool multi) {
    std::string path = opt.libDir + (multi ? "/libct827Mul.so" : "/libct827Sng.so");
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "engine_bench: %s\n", ::dlerror());
      ::_exit(3);
    }
    auto initGV = reinterpret_cast<InitCtreeGVFn>(::dlsym(handle, "InitCtreeGV"));
    auto setGV = reinterpret_cast<SetCtreeGVFn>(::dlsym(handle, "SetCtreeGV"));
    ctree = reinterpret_cast<CtreeFn>(::dlsym(handle, "ctree"));
    tfrmkey = reinterpret_cast<TfrmkeyFn>(::dlsym(handle, "TFRMKEY"));
    getGV = reinterpret_cast<GetCtreeGVFn>(::dlsym(handle, "GetCtreeGV"));
    if (!initGV || !setGV || !ctree || !tfrmkey || !getGV) die("dlsym", 0);
    CtGlobals* g = initGV(multi ? "multi" : "single");
    if (g == nullptr || setGV(g) != 0) die("InitCtreeGV", 0);
    if (call(12655, {180, 1019, 64, 180, 33}) != 0) die("initialise", 0);
  }
  int32_t call(int fn, std::initializer_list<int32_t> ints = {}, std::initializer_list<void*> ptrs = {}) {
    CtArgs a{};
    int n = 0;
    for (int32_t v : ints) a.i[n++] = v;
    n = 0;
    for (void* p : ptrs) a.p[n++] = p;
    return ctree(fn, &a);
  }
  int16_t err() const { return getGV()->uerr_cod; }
};

// The file description the data layer hands the engine.
struct Desc {
  CtSeg segs[4] = {};
  CtIdx idx[4] = {};
  CtIfil ifil = {};
  std::string name;
  Desc(const std::string& base, int dmode) : name(base) {
    segs[0] = {2, 4, 3};
    segs[1] = {kNameOff, kNameLen, 2};
    segs[2] = {kGroupOff, kGroupLen, 2};
    segs[3] = {kIdOff, kIdLen, 2};
    idx[0] = {4, 0, 0, 0, 0, 1, &segs[0], nullptr, nullptr, nullptr, nullptr};
    idx[1] = {kNameLen, 0, 0, 0, 0, 1, &segs[1], nullptr, nullptr, nullptr, nullptr};
    idx[2] = {kGroupLen + 4, 0, 1, 0, 0, 1, &segs[2], nullptr, nullptr, nullptr, nullptr};
    idx[3] = {kIdLen, 0, 0, 0, 0, 1, &segs[3], nullptr, nullptr, nullptr, nullptr};
    ifil.pfilnam = name.data();
    ifil.dfilno = -1;
    ifil.dreclen = kRecLen;
    ifil.dxtdsiz = 65535;
    ifil.dfilmod = int16_t(dmode);
    ifil.dnumidx = 4;
    ifil.ixtdsiz = 65535;
    ifil.ifilmod = int16_t((dmode & 0x30) != 0 ? 0x8030 : 0);
    ifil.ix = idx;
  }
};

// Creates the pair and closes it, as the data layer's createFile does.
void createPair(Gate& g, Desc& d) {
  if (int r = g.call(8543, {}, {&d.ifil, nullptr}); r != 0) die("create 8543", r);
  if (int r = g.call(352, {d.ifil.tfilno}); r != 0) die("close 352", r);
  if (int r = g.call(8548, {}, {&d.ifil, nullptr}); r != 0) die("store description 8548", r);
}

int openPair(Gate& g, Desc& d, int mode) {
  int datno = g.call(9156, {-1, mode}, {d.name.data()});
  if (datno < 0) die("open 9156", g.err());
  return datno;
}

// One add as addRecordPF makes it.
void gateAdd(Gate& g, int datno, uint8_t* rec, uint8_t* stored, bool reread) {
  int32_t sp = g.call(8399);
  if (sp == 0 && g.err() != 71) die("save point 8399", g.err());
  int r = g.call(296, {datno}, {rec});
  if (r != 0) die("add 296", r);
  (void)g.call(926, {datno});
  if (reread && g.call(2350, {datno}, {stored}) != 0) die("re-read 2350", g.err());
}

void flushClose(Gate& g, int datno) {
  if (int r = g.call(8221, {-1}); r != 0) die("flush 8221", r);
  if (int r = g.call(352, {datno}); r != 0) die("close 352", r);
}

// Path 1: n adds through the gate.
double engineAdds(const std::string& base, int mode, bool txn, uint32_t n, std::string& split) {
  Gate g((mode & 1) != 0);
  Desc d(base, mode);
  createPair(g, d);
  Clock c;
  int datno = openPair(g, d, mode);
  if (txn && g.call(8867, {2096}) <= 0) die("begin 8867", g.err());
  uint8_t rec[kRecLen], stored[kRecLen];
  for (uint32_t i = 0; i < n; ++i) {
    fillRecord(rec, permuted(i, n), 0);
    gateAdd(g, datno, rec, stored, true);
  }
  double adds = c.seconds();
  if (txn) {
    if (int r = g.call(8205, {44}); r != 0) die("commit 8205", r);
  }
  double committed = c.seconds();
  flushClose(g, datno);
  double total = c.seconds();
  char buf[128];
  std::snprintf(buf, sizeof buf, "open+adds %.2f s, commit %.2f s, flush+close %.2f s", adds, committed - adds,
                total - committed);
  split = buf;
  return total;
}

// Path 2: numbered data-only adds, then the rebuild. Prints the split.
double engineBulk(const std::string& base, uint32_t n, std::string& split) {
  Gate g(false);
  Desc d(base, 0);
  createPair(g, d);
  Clock c;
  int datno = openPair(g, d, 0);
  if (int r = g.call(352, {datno}); r != 0) die("close 352", r);
  d.ifil.dnumidx = 0;
  // 8545 answers 0 and gives the file number in tfilno.
  if (int r = g.call(8545, {}, {&d.ifil, nullptr}); r != 0) die("data-only open 8545", r);
  datno = d.ifil.tfilno;
  // As the conversion does for its new files: the appends gathered and
  // written in large pieces.
  if (int r = g.call(728, {datno, 1, 40}); r != 0) die("gathered appends 728 item 40", r);
  uint8_t rec[kRecLen], stored[kRecLen];
  for (uint32_t i = 0; i < n; ++i) {
    fillRecord(rec, permuted(i, n), int32_t(i + 1));
    gateAdd(g, datno, rec, stored, false);
  }
  if (int r = g.call(352, {datno}); r != 0) die("close 352", r);
  double adds = c.seconds();
  d.ifil.dnumidx = 4;
  d.ifil.tfilno = -99;
  if (int r = g.call(8542, {}, {&d.ifil, nullptr}); r != 0) die("rebuild 8542", r);
  double total = c.seconds();
  char buf[128];
  std::snprintf(buf, sizeof buf, "adds+close %.2f s, rebuild %.2f s", adds, total - adds);
  split = buf;
  return total;
}

// Path 3: equal-key searches on ID with record reads.
double engineSearch(const std::string& base, int mode, uint32_t nRecords, uint32_t probes) {
  Gate g((mode & 1) != 0);
  Desc d(base, mode);
  int datno = openPair(g, d, mode);
  const int keyno = datno + 1 + 3;
  Clock c;
  uint8_t key[256], buf[kRecLen];
  uint64_t sum = 0;
  for (uint32_t i = 0; i < probes; ++i) {
    std::memset(key, 0, sizeof key);
    std::snprintf(reinterpret_cast<char*>(key), sizeof key, "ID%09u", permuted(i * 7 + 3, nRecords));
    if (g.tfrmkey(int16_t(keyno), key) == nullptr) die("TFRMKEY", 0);
    if (int r = g.call(338, {keyno}, {key, buf}); r != 0) die("search 338", r);
    sum += buf[kRecLen - 1];
  }
  double s = c.seconds();
  if (g.call(352, {datno}) != 0) die("close 352", g.err());
  if (sum == 0) std::printf("(checksum 0)\n");
  return s;
}

// ---------------------------------------------------------------- SQLite

void sqlCheck(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "engine_bench: %s: %s\n", what, sqlite3_errmsg(db));
    ::_exit(3);
  }
}
void exec(sqlite3* db, const char* sql) { sqlCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// Set in a measuring child: SQLite as it comes (rollback journal,
// synchronous FULL, its default page cache, no mmap), not tuned.
bool g_sqlDefaults = false;

sqlite3* sqlOpen(const std::string& path, bool exclusiveLock) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("sqlite3_open", 0);
  if (g_sqlDefaults) {
    if (exclusiveLock) exec(db, "PRAGMA locking_mode=EXCLUSIVE");
    return db;
  }
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=NORMAL");
  std::string cache = "PRAGMA cache_size=-" + std::to_string(opt.budgetMb * 1024);
  exec(db, cache.c_str());
  std::string mmap = "PRAGMA mmap_size=" + std::to_string(opt.budgetMb << 20);
  exec(db, mmap.c_str());
  if (exclusiveLock) exec(db, "PRAGMA locking_mode=EXCLUSIVE");
  return db;
}

void sqlCreate(sqlite3* db, bool indexes) {
  exec(db, "CREATE TABLE IF NOT EXISTS t(seq INTEGER PRIMARY KEY, name TEXT, grp TEXT, id TEXT, rest BLOB)");
  if (indexes) {
    exec(db, "CREATE UNIQUE INDEX IF NOT EXISTS i1 ON t(name)");
    exec(db, "CREATE INDEX IF NOT EXISTS i2 ON t(grp)");
    exec(db, "CREATE UNIQUE INDEX IF NOT EXISTS i3 ON t(id)");
  }
}

void sqlInsert(sqlite3* db, sqlite3_stmt* st, const uint8_t* rec, int64_t seq) {
  if (seq > 0) sqlite3_bind_int64(st, 1, seq);
  else sqlite3_bind_null(st, 1);
  sqlite3_bind_text(st, 2, reinterpret_cast<const char*>(rec + kNameOff), kNameLen - 1, SQLITE_STATIC);
  sqlite3_bind_text(st, 3, reinterpret_cast<const char*>(rec + kGroupOff), kGroupLen - 1, SQLITE_STATIC);
  sqlite3_bind_text(st, 4, reinterpret_cast<const char*>(rec + kIdOff), kIdLen - 1, SQLITE_STATIC);
  sqlite3_bind_blob(st, 5, rec + kIdOff + kIdLen, kRecLen - kIdOff - kIdLen, SQLITE_STATIC);
  sqlCheck(sqlite3_step(st), db, "insert");
  sqlite3_reset(st);
}

// Path 1 in SQLite: savePoints puts SAVEPOINT / RELEASE around each insert.
double sqlAdds(const std::string& path, bool exclusiveLock, bool savePoints, uint32_t n) {
  Clock c;
  sqlite3* db = sqlOpen(path, exclusiveLock);
  sqlCreate(db, true);
  sqlite3_stmt *ins = nullptr, *sp = nullptr, *rel = nullptr;
  sqlCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr), db, "prepare");
  sqlCheck(sqlite3_prepare_v2(db, "SAVEPOINT a", -1, &sp, nullptr), db, "prepare");
  sqlCheck(sqlite3_prepare_v2(db, "RELEASE a", -1, &rel, nullptr), db, "prepare");
  exec(db, "BEGIN");
  uint8_t rec[kRecLen];
  for (uint32_t i = 0; i < n; ++i) {
    fillRecord(rec, permuted(i, n), 0);
    if (savePoints) {
      sqlCheck(sqlite3_step(sp), db, "savepoint");
      sqlite3_reset(sp);
    }
    sqlInsert(db, ins, rec, 0);
    if (savePoints) {
      sqlCheck(sqlite3_step(rel), db, "release");
      sqlite3_reset(rel);
    }
  }
  exec(db, "COMMIT");
  sqlite3_finalize(ins);
  sqlite3_finalize(sp);
  sqlite3_finalize(rel);
  sqlite3_close(db);
  return c.seconds();
}

double sqlAutocommit(const std::string& path, uint32_t n) {
  Clock c;
  sqlite3* db = sqlOpen(path, false);
  sqlCreate(db, true);
  sqlite3_stmt* ins = nullptr;
  sqlCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr), db, "prepare");
  uint8_t rec[kRecLen];
  for (uint32_t i = 0; i < n; ++i) {
    fillRecord(rec, permuted(i, n), 0);
    sqlInsert(db, ins, rec, 0);
  }
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return c.seconds();
}

double sqlBulk(const std::string& path, bool exclusiveLock, uint32_t n) {
  Clock c;
  sqlite3* db = sqlOpen(path, exclusiveLock);
  sqlCreate(db, false);
  sqlite3_stmt* ins = nullptr;
  sqlCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr), db, "prepare");
  exec(db, "BEGIN");
  uint8_t rec[kRecLen];
  for (uint32_t i = 0; i < n; ++i) {
    fillRecord(rec, permuted(i, n), int32_t(i + 1));
    sqlInsert(db, ins, rec, i + 1);
  }
  exec(db, "COMMIT");
  sqlite3_finalize(ins);
  sqlCreate(db, true);
  sqlite3_close(db);
  return c.seconds();
}

double sqlSearch(const std::string& path, bool exclusiveLock, uint32_t nRecords, uint32_t probes) {
  sqlite3* db = sqlOpen(path, exclusiveLock);
  sqlite3_stmt* st = nullptr;
  sqlCheck(sqlite3_prepare_v2(db, "SELECT seq,name,grp,id,rest FROM t WHERE id=?", -1, &st, nullptr), db,
           "prepare");
  Clock c;
  exec(db, "BEGIN");
  uint64_t sum = 0;
  char key[32];
  uint8_t buf[kRecLen];
  for (uint32_t i = 0; i < probes; ++i) {
    std::snprintf(key, sizeof key, "ID%09u", permuted(i * 7 + 3, nRecords));
    sqlite3_bind_text(st, 1, key, kIdLen - 1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) die("select", i);
    // Copy the record out as the engine does into the caller's buffer.
    int64_t seq = sqlite3_column_int64(st, 0);
    std::memcpy(buf + 2, &seq, 4);
    for (int col = 1; col <= 3; ++col) {
      const int off[4] = {0, kNameOff, kGroupOff, kIdOff};
      std::memcpy(buf + off[col], sqlite3_column_text(st, col), size_t(sqlite3_column_bytes(st, col)));
    }
    std::memcpy(buf + kIdOff + kIdLen, sqlite3_column_blob(st, 4), size_t(sqlite3_column_bytes(st, 4)));
    sum += buf[kRecLen - 1];
    sqlite3_reset(st);
  }
  exec(db, "COMMIT");
  double s = c.seconds();
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (sum == 0) std::printf("(checksum 0)\n");
  return s;
}

// Writing path 2's record bytes once, sequentially, with one fsync.
double writeOnce(const std::string& path, uint32_t n) {
  Clock c;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("open", errno);
  std::vector<uint8_t> buf(size_t(kRecLen) * 4096);
  size_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    fillRecord(buf.data() + used, permuted(i, n), int32_t(i + 1));
    used += kRecLen;
    if (used == buf.size() || i + 1 == n) {
      if (::write(fd, buf.data(), used) != ssize_t(used)) die("write", errno);
      used = 0;
    }
  }
  if (fdatasync(fd) != 0) die("fdatasync", errno);
  ::close(fd);
  return c.seconds();
}

// ---------------------------------------------------------------- runs

struct Sample {
  double seconds = 0;
  long peakKb = 0;
  std::string note;
};

// Runs body in a forked child; its time comes back through a pipe and its
// peak RSS through wait4. Every measurement starts with nothing of an
// earlier one still on its way to the disk (written pages, the discard of
// removed files' blocks), outside the time measured.
Sample inChild(const std::function<double(std::string&)>& body) {
  ::sync();
  int p[2];
  if (::pipe(p) != 0) die("pipe", errno);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid < 0) die("fork", errno);
  if (pid == 0) {
    ::close(p[0]);
    std::string note;
    double s = body(note);
    char msg[256];
    int n = std::snprintf(msg, sizeof msg, "%.9f %s", s, note.c_str());
    if (::write(p[1], msg, size_t(n)) != n) ::_exit(4);
    ::_exit(0);
  }
  ::close(p[1]);
  std::string got;
  char buf[256];
  ssize_t k;
  while ((k = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, size_t(k));
  ::close(p[0]);
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty()) {
    std::fprintf(stderr, "engine_bench: a measurement failed (status %d)\n", status);
    std::exit(3);
  }
  Sample s;
  s.seconds = std::strtod(got.c_str(), nullptr);
  size_t sp = got.find(' ');
  if (sp != std::string::npos) s.note = got.substr(sp + 1);
  s.peakKb = ru.ru_maxrss;
  return s;
}

struct Figure {
  std::vector<Sample> runs;
  double median() const {
    std::vector<double> v;
    for (const Sample& s : runs) v.push_back(s.seconds);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  long peakMb() const {
    long m = 0;
    for (const Sample& s : runs) m = std::max(m, s.peakKb);
    return (m + 1023) / 1024;
  }
  std::string note() const {
    // The note of the median run.
    double med = median();
    for (const Sample& s : runs)
      if (s.seconds == med) return s.note;
    return {};
  }
};

void removeFiles(const std::string& base) {
  for (const char* ext : {".dat", ".idx", ".idx-lock", ".dat.vjl", ".idx.vjl", "", "-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(base + ext, ec);
  }
}

struct Row {
  std::string name;
  Figure engine;
  std::vector<std::pair<std::string, Figure>> sql;  // settings
  double best() const {
    double b = 0;
    for (const auto& [n, f] : sql)
      if (b == 0 || f.median() < b) b = f.median();
    return b;
  }
  std::string bestName() const {
    double b = best();
    for (const auto& [n, f] : sql)
      if (f.median() == b) return n;
    return {};
  }
  long sqlPeakMb() const {
    for (const auto& [n, f] : sql)
      if (f.median() == best()) return f.peakMb();
    return 0;
  }
};

// The one-minute load average now: the machine may be shared, so each
// figure is printed with it.
double loadAverage() {
  double l = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

void print(const Row& r, double goal) {
  std::printf("%-44s load average %.1f\n", r.name.c_str(), loadAverage());
  double ratio = r.engine.median() / r.best();
  std::printf("%-44s engine %7.2f s %6ld MB | sqlite %7.2f s %6ld MB (%s) | ratio %5.2f (goal <= %.1f)%s\n",
              r.name.c_str(), r.engine.median(), r.engine.peakMb(), r.best(), r.sqlPeakMb(),
              r.bestName().c_str(), ratio, goal, ratio <= goal ? "" : "  NOT MET");
  for (const auto& [n, f] : r.sql)
    std::printf("%-44s   sqlite %-34s %7.2f s %6ld MB  engine / that = %5.2f\n", "", n.c_str(), f.median(),
                f.peakMb(), r.engine.median() / f.median());
  if (!r.engine.note().empty()) std::printf("%-44s   engine: %s\n", "", r.engine.note().c_str());
}

uint32_t argNum(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "engine_bench: %s needs a value\n", argv[i]);
    std::exit(1);
  }
  return uint32_t(std::strtoul(argv[++i], nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  double scale = 1.0;
  {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    opt.libDir = ec ? "." : self.parent_path().string();
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scale") scale = std::atof(argv[i + 1 < argc ? ++i : i]);
    else if (a == "--n1") opt.n1 = argNum(i, argc, argv);
    else if (a == "--n2") opt.n2 = argNum(i, argc, argv);
    else if (a == "--n3") opt.n3 = argNum(i, argc, argv);
    else if (a == "--4m") opt.fourM = true;
    else if (a == "--all-settings") opt.allSettings = true;
    else if (a == "--engine-only") opt.engineOnly = true;
    else if (a == "--runs") opt.runs = int(argNum(i, argc, argv));
    else if (a == "--budget-mb") opt.budgetMb = argNum(i, argc, argv);
    else if (a == "--dir" && i + 1 < argc) opt.dir = argv[++i];
    else if (a == "--lib-dir" && i + 1 < argc) opt.libDir = argv[++i];
    else if (a == "--only" && i + 1 < argc) opt.only = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: engine_bench [--scale X] [--n1 N] [--n2 N] [--n3 N] [--4m] [--runs R] "
                   "[--budget-mb M] [--dir D] [--lib-dir D] [--only PATH] [--all-settings] [--engine-only]\n");
      return 1;
    }
  }
  if (scale > 0 && scale != 1.0) {
    opt.n1 = uint32_t(opt.n1 * scale);
    opt.n2 = uint32_t(opt.n2 * scale);
    opt.n3 = uint32_t(opt.n3 * scale);
  }
  if (opt.runs < 1) opt.runs = 1;
  if (opt.n1 < 10 || opt.n2 < 10 || opt.n3 < 1) {
    std::fprintf(stderr, "engine_bench: sizes too small\n");
    return 1;
  }
  fs::path dir = opt.dir.empty() ? fs::temp_directory_path() / ("engine_bench_" + std::to_string(getpid()))
                                 : fs::path(opt.dir) / ("engine_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("engine_bench: %u adds (path 1), %u data-only adds (path 2%s), %u searches (path 3), median of %d, "
              "SQLite %s budget %llu MB, %ld cores, files in %s\n",
              opt.n1, opt.n2, opt.fourM ? ", and 4M" : "", opt.n3, opt.runs, sqlite3_libversion(),
              static_cast<unsigned long long>(opt.budgetMb), cores, d.c_str());
  Sample empty = inChild([](std::string&) { return 0.0; });
  std::printf("(an empty child's peak RSS: %ld MB)\n", (empty.peakKb + 1023) / 1024);

  bool allMet = true;
  auto judge = [&](const Row& r, double goal) {
    print(r, goal);
    if (r.engine.median() / r.best() > goal) allMet = false;
  };

  // ---- path 1
  struct P1 {
    const char* name;
    int mode;
    bool txn;
    double goal;
  };
  const P1 p1[] = {{"1a. adds, exclusive", 0x0000, false, 1.0},
                   {"1b. adds, shared", 0x0001, false, 1.5},
                   {"1c. one txn, save point per add, exclusive", 0x0030, true, 1.0},
                   {"1d. one txn, save point per add, shared", 0x0031, true, 1.5}};
  auto wanted = [](const char* name) { return opt.only.empty() || std::strncmp(name, opt.only.c_str(), opt.only.size()) == 0; };
  bool wantSearch = wanted("3a") || wanted("3b");
  Figure sqlFigures[2][3];
  bool sqlDone[2] = {false, false};
  for (const P1& p : p1) {
    bool madeForSearch = !wanted(p.name) && wantSearch && p.txn && (p.mode & 1);
    if (!wanted(p.name) && !madeForSearch) continue;
    if (madeForSearch) {
      std::string e = d + "/p1", s = d + "/p1.sqlite";
      removeFiles(e);
      removeFiles(s);
      inChild([&](std::string& note) { return engineAdds(e, p.mode, p.txn, opt.n1, note); });
      inChild([&](std::string&) { return sqlAdds(s, true, p.txn, opt.n1); });
      continue;
    }
    Row row;
    row.name = p.name;
    // SQLite does the same work for the exclusive and the shared path:
    // measured once per kind (one transaction / save point per insert).
    bool reuse = sqlDone[p.txn ? 1 : 0];
    Figure& lockNormal = sqlFigures[p.txn ? 1 : 0][0];
    Figure& lockExclusive = sqlFigures[p.txn ? 1 : 0][1];
    Figure& defaults = sqlFigures[p.txn ? 1 : 0][2];
    Figure autocommit;
    for (int run = 0; run < opt.runs; ++run) {
      std::string e = d + "/p1", s = d + "/p1.sqlite";
      removeFiles(e);
      row.engine.runs.push_back(inChild([&](std::string& note) { return engineAdds(e, p.mode, p.txn, opt.n1, note); }));
      if (opt.engineOnly) {
        std::printf("%s: engine %.2f s %ld MB (%s)\n", p.name, row.engine.runs.back().seconds,
                    (row.engine.runs.back().peakKb + 1023) / 1024, row.engine.runs.back().note.c_str());
        continue;
      }
      if (!reuse) {
        removeFiles(s);
        lockNormal.runs.push_back(inChild([&](std::string&) { return sqlAdds(s, false, p.txn, opt.n1); }));
        removeFiles(s);
        lockExclusive.runs.push_back(inChild([&](std::string&) { return sqlAdds(s, true, p.txn, opt.n1); }));
        removeFiles(s);
        defaults.runs.push_back(inChild([&](std::string&) {
          g_sqlDefaults = true;
          return sqlAdds(s, false, p.txn, opt.n1);
        }));
      }
      if ((p.mode & 1) != 0 && !p.txn) {
        // Each insert its own transaction: visible to other processes and
        // kept after a killed process as it returns, as an add in shared
        // mode is (shown, not counted in the ratio).
        std::string a = d + "/p1auto.sqlite";
        removeFiles(a);
        autocommit.runs.push_back(inChild([&](std::string&) { return sqlAutocommit(a, opt.n1); }));
        removeFiles(a);
      }
    }
    if (opt.engineOnly) {
      std::printf("%s: engine median %.2f s\n", p.name, row.engine.median());
      continue;
    }
    sqlDone[p.txn ? 1 : 0] = true;
    const char* how = p.txn ? "savepoint/insert" : "one txn";
    if (!autocommit.runs.empty()) {
      // Like for like: the engine's shared add against SQLite's commit per
      // insert; SQLite's one transaction shown beside it.
      row.sql.push_back({"commit per insert, WAL, sync NORMAL", autocommit});
      judge(row, p.goal);
      for (const auto& [n, f] : {std::pair<const char*, const Figure&>{", normal lock", lockNormal},
                                 std::pair<const char*, const Figure&>{", exclusive lock", lockExclusive},
                                 std::pair<const char*, const Figure&>{", default settings", defaults}})
        std::printf("%-44s   sqlite %-34s %7.2f s %6ld MB  engine / that = %5.2f (not counted)\n", "",
                    (std::string(how) + n).c_str(), f.median(), f.peakMb(), row.engine.median() / f.median());
      continue;
    }
    row.sql.push_back({std::string(how) + ", normal lock", lockNormal});
    row.sql.push_back({std::string(how) + ", exclusive lock", lockExclusive});
    row.sql.push_back({std::string(how) + ", default settings", defaults});
    judge(row, p.goal);
  }

  // ---- path 3 on the files of the last path-1 run (engine: p1 pair made by
  // 1d, SQLite: p1.sqlite)
  {
    const std::string e = d + "/p1", s = d + "/p1.sqlite";
    const P1 p3[] = {{"3a. equal-key searches, exclusive", 0x0030, false, 1.0},
                     {"3b. equal-key searches, shared", 0x0031, false, 1.5}};
    for (const P1& p : p3) {
      if (!wanted(p.name)) continue;
      Row row;
      row.name = p.name;
      Figure sqlRow, sqlDefaults;
      for (int run = 0; run < opt.runs; ++run) {
        row.engine.runs.push_back(
            inChild([&](std::string&) { return engineSearch(e, p.mode, opt.n1, opt.n3); }));
        sqlRow.runs.push_back(
            inChild([&](std::string&) { return sqlSearch(s, (p.mode & 1) == 0, opt.n1, opt.n3); }));
        sqlDefaults.runs.push_back(inChild([&](std::string&) {
          g_sqlDefaults = true;
          return sqlSearch(s, (p.mode & 1) == 0, opt.n1, opt.n3);
        }));
      }
      row.sql.push_back({"one read txn", sqlRow});
      row.sql.push_back({"one read txn, default settings", sqlDefaults});
      judge(row, p.goal);
    }
    removeFiles(e);
    removeFiles(s);
  }

  // ---- path 2
  std::vector<uint32_t> sizes{opt.n2};
  if (opt.fourM) sizes.push_back(opt.n2 * 4);
  for (uint32_t n : sizes) {
    if (!wanted("2")) break;
    Row row;
    char name[64];
    std::snprintf(name, sizeof name, "2. %u data-only adds + rebuild", n);
    row.name = name;
    Figure lockNormal, lockExclusive, defaults, raw;
    for (int run = 0; run < opt.runs; ++run) {
      std::string e = d + "/p2", s = d + "/p2.sqlite", w = d + "/raw.bin";
      removeFiles(e);
      removeFiles(s);
      row.engine.runs.push_back(inChild([&](std::string& note) { return engineBulk(e, n, note); }));
      removeFiles(e);
      if (opt.engineOnly) {
        raw.runs.push_back(inChild([&](std::string&) { return writeOnce(w, n); }));
        removeFiles(w);
        std::printf("%s: engine %.2f s %ld MB (%s), writing the bytes once %.2f s: x%.2f\n", name,
                    row.engine.runs.back().seconds, (row.engine.runs.back().peakKb + 1023) / 1024,
                    row.engine.runs.back().note.c_str(), raw.runs.back().seconds,
                    row.engine.runs.back().seconds / raw.runs.back().seconds);
        continue;
      }
      lockNormal.runs.push_back(inChild([&](std::string&) { return sqlBulk(s, false, n); }));
      removeFiles(s);
      defaults.runs.push_back(inChild([&](std::string&) {
        g_sqlDefaults = true;
        return sqlBulk(s, false, n);
      }));
      removeFiles(s);
      if (opt.allSettings) {
        lockExclusive.runs.push_back(inChild([&](std::string&) { return sqlBulk(s, true, n); }));
        removeFiles(s);
      }
      raw.runs.push_back(inChild([&](std::string&) { return writeOnce(w, n); }));
      removeFiles(w);
    }
    if (opt.engineOnly) continue;
    row.sql.push_back({"one txn, normal lock", lockNormal});
    if (opt.allSettings) row.sql.push_back({"one txn, exclusive lock", lockExclusive});
    row.sql.push_back({"one txn, default settings", defaults});
    judge(row, 1.0);
    double once = raw.median();
    double vsOnce = row.engine.median() / once;
    // The goal of 3x is set for 4M records; a smaller run shows its ratio.
    const bool judged = n >= 4000000;
    std::printf("%-44s   writing the bytes once: %.2f s; engine / write once = %.2f (goal <= 3.0 at 4M)%s\n", "",
                once, vsOnce, !judged ? "" : vsOnce <= 3.0 ? "" : "  NOT MET");
    if (judged && vsOnce > 3.0) allMet = false;
    if (n >= 4000000) {
      long peak = row.engine.peakMb();
      std::printf("%-44s   engine peak %ld MB (goal <= 256 MB at 4M)%s\n", "", peak, peak <= 256 ? "" : "  NOT MET");
      if (peak > 256) allMet = false;
    }
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("%s\n", allMet ? "every goal met" : "SOME GOALS NOT MET");
  return allMet ? 0 : 2;
}
