// Storage core against SQLite, same machine, same records, one run.
//
//   engine_bench [scale]       (scale 1 = the full sizes below)
//
// Records are 200 bytes with three text keys (20 bytes unique, 10 bytes
// with duplicates, 12 bytes unique), keys in random order. Paths:
//   1. add 200 000 records one by one with their three keys
//      (SQLite: indexed table, one transaction);
//   2. add 1 000 000 records to a data-only file, then rebuild three
//      indexes (SQLite: insert into a bare table, then CREATE INDEX x3);
//   3. 200 000 random equal-key searches, each reading its record.
// Each engine time includes making the files durable (close with fsync;
// SQLite's commits). Ratio = engine / SQLite; at most 1.0 is the goal.
#include "engine/store/ctstore.h"

#include <fcntl.h>
#include <sqlite3.h>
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

using namespace vr::store;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecLen = 200;

struct Clock {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

void check(Result r, const char* what) {
  if (r != Result::Ok) {
    std::fprintf(stderr, "%s: %s\n", what, resultName(r));
    std::exit(1);
  }
}

void checkSql(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Record n of a set whose ids were shuffled: keys arrive in random order.
std::string makeRecord(uint32_t id) {
  std::string r(kRecLen, '\0');
  char buf[64];
  std::snprintf(buf, sizeof buf, "NM%010u%08u", (id * 2654435761u) % 1000000000u, id);
  std::memcpy(&r[0], buf, 20);
  std::snprintf(buf, sizeof buf, "G%09u", (id * 40503u) % 5000u);
  std::memcpy(&r[20], buf, 10);
  std::snprintf(buf, sizeof buf, "ID%010u", id);
  std::memcpy(&r[30], buf, 12);
  for (uint32_t i = 42; i < kRecLen; ++i) r[i] = char('a' + (id * 7 + i) % 26);
  return r;
}

const uint32_t kOff[3] = {0, 20, 30};
const uint32_t kLen[3] = {20, 10, 12};

std::vector<KeyShape> keySpecs() {
  return {KeyShape{20, false, 4}, KeyShape{10, true, 4}, KeyShape{12, false, 4}};
}

std::vector<uint32_t> shuffledIds(uint32_t n, uint32_t seed) {
  std::vector<uint32_t> ids(n);
  for (uint32_t i = 0; i < n; ++i) ids[i] = i + 1;
  std::mt19937 rng(seed);
  std::shuffle(ids.begin(), ids.end(), rng);
  return ids;
}

// ---------------------------------------------------------------- engine

double engineAddIndexed(const std::string& dir, const std::vector<uint32_t>& ids) {
  std::string dat = dir + "/p1.dat", idx = dir + "/p1.idx";
  check(DataFile::create(dat, DataFileShape{kRecLen}), "create");
  check(IndexFile::create(idx, keySpecs()), "create index");
  Clock c;
  DataFile df;
  IndexFile ix;
  check(df.open(dat, kExclusive), "open");
  check(ix.open(idx, kExclusive), "open index");
  for (uint32_t id : ids) {
    std::string rec = makeRecord(id);
    Pos p = 0;
    check(df.add(rec, p), "add");
    for (uint32_t k = 0; k < 3; ++k) check(ix.add(k, std::string_view(rec).substr(kOff[k], kLen[k]), p), "key");
  }
  check(ix.flush(), "flush index");
  check(ix.close(), "close index");
  check(df.close(), "close");
  return c.seconds();
}

double engineBulk(const std::string& dir, const std::vector<uint32_t>& ids) {
  std::string dat = dir + "/p2.dat", idx = dir + "/p2.idx";
  check(DataFile::create(dat, DataFileShape{kRecLen}), "create");
  Clock c;
  DataFile df;
  check(df.open(dat, kExclusive), "open");
  for (uint32_t id : ids) {
    Pos p = 0;
    check(df.add(makeRecord(id), p), "add");
  }
  double adds = c.seconds();
  KeyFormer former = [](uint32_t k, std::string_view rec, std::string& key, bool& in) {
    key.assign(rec.substr(kOff[k], kLen[k]));
    in = true;
    return Result::Ok;
  };
  check(rebuildIndexFile(df, idx, keySpecs(), former), "rebuild");
  double rebuilt = c.seconds();
  check(df.close(), "close");
  std::printf("   engine path 2: adds %.3f s, rebuild %.3f s, close %.3f s\n", adds, rebuilt - adds,
              c.seconds() - rebuilt);
  return c.seconds();
}

double engineSearch(const std::string& dir, const std::vector<uint32_t>& probes) {
  DataFile df;
  IndexFile ix;
  check(df.open(dir + "/p1.dat", kShared), "open");
  check(ix.open(dir + "/p1.idx", kShared), "open index");
  Clock c;
  uint64_t sum = 0;
  std::string rec;
  IndexEntry e;
  for (uint32_t id : probes) {
    char key[16];
    std::snprintf(key, sizeof key, "ID%010u", id);
    check(ix.find(2, FindMode::Equal, std::string_view(key, 12), e), "find");
    check(df.read(e.pos, rec), "read");
    sum += uint8_t(rec[199]);
  }
  double s = c.seconds();
  if (sum == 0) std::printf("(checksum 0)\n");
  return s;
}

// ---------------------------------------------------------------- SQLite

sqlite3* openSql(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite open failed\n");
    std::exit(1);
  }
  return db;
}

void exec(sqlite3* db, const char* sql) { checkSql(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

void insertAll(sqlite3* db, const std::vector<uint32_t>& ids) {
  sqlite3_stmt* st = nullptr;
  checkSql(sqlite3_prepare_v2(db, "INSERT INTO t(k0,k1,k2,rest) VALUES(?,?,?,?)", -1, &st, nullptr), db, "prepare");
  for (uint32_t id : ids) {
    std::string rec = makeRecord(id);
    sqlite3_bind_text(st, 1, rec.data() + kOff[0], int(kLen[0]), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, rec.data() + kOff[1], int(kLen[1]), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, rec.data() + kOff[2], int(kLen[2]), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 4, rec.data() + 42, int(kRecLen - 42), SQLITE_TRANSIENT);
    checkSql(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

double sqlAddIndexed(const std::string& dir, const std::vector<uint32_t>& ids) {
  Clock c;
  sqlite3* db = openSql(dir + "/p1.sqlite");
  exec(db, "CREATE TABLE t(k0 TEXT, k1 TEXT, k2 TEXT, rest BLOB)");
  exec(db, "CREATE UNIQUE INDEX i0 ON t(k0)");
  exec(db, "CREATE INDEX i1 ON t(k1)");
  exec(db, "CREATE UNIQUE INDEX i2 ON t(k2)");
  exec(db, "BEGIN");
  insertAll(db, ids);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return c.seconds();
}

double sqlBulk(const std::string& dir, const std::vector<uint32_t>& ids) {
  Clock c;
  sqlite3* db = openSql(dir + "/p2.sqlite");
  exec(db, "CREATE TABLE t(k0 TEXT, k1 TEXT, k2 TEXT, rest BLOB)");
  exec(db, "BEGIN");
  insertAll(db, ids);
  exec(db, "COMMIT");
  exec(db, "CREATE UNIQUE INDEX i0 ON t(k0)");
  exec(db, "CREATE INDEX i1 ON t(k1)");
  exec(db, "CREATE UNIQUE INDEX i2 ON t(k2)");
  sqlite3_close(db);
  return c.seconds();
}

double sqlSearch(const std::string& dir, const std::vector<uint32_t>& probes) {
  sqlite3* db = openSql(dir + "/p1.sqlite");
  sqlite3_stmt* st = nullptr;
  checkSql(sqlite3_prepare_v2(db, "SELECT k0,k1,k2,rest FROM t WHERE k2=?", -1, &st, nullptr), db, "prepare");
  Clock c;
  uint64_t sum = 0;
  for (uint32_t id : probes) {
    char key[16];
    std::snprintf(key, sizeof key, "ID%010u", id);
    sqlite3_bind_text(st, 1, key, 12, SQLITE_STATIC);
    checkSql(sqlite3_step(st), db, "select");
    const uint8_t* rest = static_cast<const uint8_t*>(sqlite3_column_blob(st, 3));
    sum += rest[kRecLen - 43];
    sqlite3_reset(st);
  }
  double s = c.seconds();
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (sum == 0) std::printf("(checksum 0)\n");
  return s;
}

// Writing the bulk path's bytes once, sequentially, with one fsync.
double writeOnce(const std::string& dir, uint32_t n) {
  std::string path = dir + "/raw.bin";
  Clock c;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string buf;
  buf.reserve(1 << 20);
  for (uint32_t i = 1; i <= n; ++i) {
    buf += makeRecord(i);
    if (buf.size() >= (1 << 20) - kRecLen) {
      if (::write(fd, buf.data(), buf.size()) != ssize_t(buf.size())) std::exit(1);
      buf.clear();
    }
  }
  if (::write(fd, buf.data(), buf.size()) != ssize_t(buf.size())) std::exit(1);
  fdatasync(fd);
  ::close(fd);
  return c.seconds();
}

void row(const char* name, double engine, double sql) {
  std::printf("%-52s engine %8.3f s   sqlite %8.3f s   ratio %5.2f\n", name, engine, sql, engine / sql);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (scale <= 0) scale = 1.0;
  uint32_t n1 = uint32_t(200000 * scale), n2 = uint32_t(1000000 * scale), n3 = uint32_t(200000 * scale);
  fs::path dir = fs::temp_directory_path() / ("engine_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string d = dir.string();
  std::printf("engine_bench: %u / %u / %u records, files in %s\n", n1, n2, n3, d.c_str());

  std::vector<uint32_t> ids1 = shuffledIds(n1, 1);
  double e1 = engineAddIndexed(d, ids1);
  double s1 = sqlAddIndexed(d, ids1);
  row("1. add one by one with three keys", e1, s1);

  std::vector<uint32_t> ids2 = shuffledIds(n2, 2);
  double e2 = engineBulk(d, ids2);
  double s2 = sqlBulk(d, ids2);
  row("2. data-only adds, then rebuild three indexes", e2, s2);
  double w = writeOnce(d, n2);
  std::printf("   writing the same bytes once: %.3f s (path 2 engine / write once = %.2f)\n", w, e2 / w);

  std::vector<uint32_t> probes = shuffledIds(n1, 3);
  probes.resize(std::min<size_t>(probes.size(), n3));
  double e3 = engineSearch(d, probes);
  double s3 = sqlSearch(d, probes);
  row("3. random equal-key searches with record reads", e3, s3);

  fs::remove_all(dir);
  bool ok = e1 <= s1 && e2 <= s2 && e3 <= s3;
  std::printf("%s\n", ok ? "engine at most as slow as SQLite on every path" : "ENGINE SLOWER THAN SQLITE ON SOME PATH");
  return ok ? 0 : 2;
}
