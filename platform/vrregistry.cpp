// Registry store on SQLite.
//
// Schema of each hive database:
//   reg_key(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, lname TEXT,
//           UNIQUE(parent, lname))        -- id 1 is the hive's root
//   reg_value(key INTEGER, name TEXT, lname TEXT, type INTEGER, data BLOB,
//             UNIQUE(key, lname))         -- rowid gives creation order
// Names are stored as given; lname is the ASCII-folded form used for lookup.
// Every statement binds its values; names never become part of SQL text.
#include "platform/vrregistry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vr {

namespace {

// Answers Win32-style registry calls from SQLite files, one per hive, holding a tree of keys and
// their typed values. A call that reads or writes data validates the handle, finds the hive's
// connection, opens a Txn on it and confirms that the handle's row still exists before running its
// statements. The Txn holds the connection's mutex throughout and rolls back on an early return,
// so a failed write leaves nothing half done. Connections sit in a cache shared by the process,
// while an opened key keeps its own reference to the one it was opened on.
constexpr int kBusyTimeoutMs = 10000;
constexpr int64_t kRootId = 1;

// Adds 32 to ASCII capitals ('A' 65 becomes 'a' 97) and leaves other bytes alone. Inserts and
// lookups must both go through this function, because the UNIQUE constraints and the WHERE clauses
// compare only the folded lname.
std::string lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Splits "A\B\\C" into {"A","B","C"}; empty components are skipped.
std::vector<std::string> splitKeyPath(const char* path) {
  std::vector<std::string> parts;
  // A null path gives no parts, which walk() takes as the key itself and RegDeleteKey() refuses.
  if (path == nullptr) return parts;
  std::string cur;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next component
      // is collected.
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// Doubles as the validity test for a hive number: validKey() and hiveDb() treat null as "no such
// hive".
const char* hiveName(uint32_t which) {
  switch (which) {
    case HKEY_CLASSES_ROOT_ID: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER_ID: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE_ID: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS_ID: return "HKEY_USERS";
    default: return nullptr;
  }
}

// Creates each prefix in turn: "/a/b" yields "" (skipped), "/a", then "/a/b". A prefix that
// already exists is accepted.
bool makeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    cur = dir.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the final stat confirms
  // that the path really is a folder.
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One open hive database. All use of the connection holds mu.
struct HiveDb {
  std::mutex mu;
  sqlite3* db = nullptr;
  std::string path;
  pid_t pid = ::getpid();  // a connection is never used across fork()
  // Runs when the last shared_ptr is gone, whether that was the cache's or an open key's, so
  // dropping a cache entry does not close a connection still in use.
  ~HiveDb() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

std::string registryDir() {
  // The first variable that is set and not empty decides: XDG_CONFIG_HOME=/srv/cfg, with
  // VRX_REGISTRY_DIR unset, gives "/srv/cfg/vrx/registry".
  if (const char* d = std::getenv("VRX_REGISTRY_DIR"); d != nullptr && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x)
    return std::string(x) + "/vrx/registry";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/vrx/registry";
}

bool execSql(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::shared_ptr<HiveDb> openHiveFile(const std::string& dir, const std::string& path) {
  if (!makeDirs(dir)) return nullptr;
  auto h = std::make_shared<HiveDb>();
  h->path = path;
  if (sqlite3_open_v2(path.c_str(), &h->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a connection even when it fails; h owns it by now, so this
    // return and the ones below close it.
    return nullptr;
  }
  // Must precede the first BEGIN, so that a lock held by another process is waited for, up to ten
  // seconds, instead of failing at once.
  sqlite3_busy_timeout(h->db, kBusyTimeoutMs);
  // Takes the write lock before looking at the schema, so two processes opening a new file set it
  // up one after the other. The statements below leave existing tables and an existing root row
  // untouched.
  if (!execSql(h->db, "BEGIN IMMEDIATE")) return nullptr;
  bool ok = execSql(h->db,
                    "CREATE TABLE IF NOT EXISTS reg_key(id INTEGER PRIMARY KEY, parent INTEGER,"
                    " name TEXT NOT NULL, lname TEXT NOT NULL, UNIQUE(parent, lname));"
                    "CREATE TABLE IF NOT EXISTS reg_value(key INTEGER NOT NULL, name TEXT NOT NULL,"
                    " lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB,"
                    " UNIQUE(key, lname));"
                    "INSERT OR IGNORE INTO reg_key(id, parent, name, lname) VALUES(1, NULL, '', '');");
  if (!ok || !execSql(h->db, "COMMIT")) {
    execSql(h->db, "ROLLBACK");
    return nullptr;
  }
  return h;
}

// The database of a hive in the folder currently named by the environment.
// Connections are kept while the folder stays the same; a handle keeps its
// own connection alive after the folder changes.
std::shared_ptr<HiveDb> hiveDb(uint32_t which) {
  static std::mutex cacheMu;
  static std::map<std::string, std::shared_ptr<HiveDb>> cache;
  const char* name = hiveName(which);
  if (name == nullptr) return nullptr;
  std::string dir = registryDir();
  std::string path = dir + "/" + name + ".db";
  // Held through the open below as well, so two threads asking for the same hive end up sharing
  // one connection.
  std::lock_guard lock(cacheMu);
  static std::vector<std::shared_ptr<HiveDb>> inheritedFromParent;
  const pid_t self = ::getpid();
  for (auto i = cache.begin(); i != cache.end();) {
    if (i->second->pid != self) {
      // Opened by the parent before fork(): closing it here could disturb
      // the parent's locks, so it is only set aside.
      inheritedFromParent.push_back(std::move(i->second));
      i = cache.erase(i);
    } else {
      ++i;
    }
  }
  auto it = cache.find(path);
  if (it != cache.end()) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return it->second;
    cache.erase(it);  // the file went away (a test's folder was removed)
  }
  for (auto i = cache.begin(); i != cache.end();) {
    // The slash is part of the compared prefix, so with dir "/a" an entry "/ab/HKEY_USERS.db" is
    // dropped rather than mistaken for one inside "/a".
    if (i->first.compare(0, dir.size() + 1, dir + "/") != 0) i = cache.erase(i);
    else ++i;
  }
  auto h = openHiveFile(dir, path);
  // Only a successful open is cached; after a failure the next call tries again.
  if (h) cache[path] = h;
  return h;
}

// A prepared statement, finalized on scope exit.
class Stmt {
 public:
  // A failed prepare leaves s_ null. step() then reports SQLITE_ERROR without running anything, so
  // callers may bind and step without asking ok() first.
  Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  Stmt& bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); return *this; }
  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers bind temporaries such as
    // lower(name), which are gone before step() runs.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bindBlob(int i, const void* p, size_t n) {
    // SQLite stores NULL when given a null pointer, so a value without data passes a non-null one
    // and is kept as a zero-length blob.
    sqlite3_bind_blob(s_, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  int64_t i64(int c) { return sqlite3_column_int64(s_, c); }
  std::string text(int c) {
    // The text is fetched before its byte count, because fetching may convert the column and
    // change its size. Taking the length from SQLite also preserves embedded NULs.
    const unsigned char* t = sqlite3_column_text(s_, c);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, c)) : std::string();
  }
  std::string blob(int c) {
    const void* b = sqlite3_column_blob(s_, c);
    return b ? std::string(static_cast<const char*>(b), sqlite3_column_bytes(s_, c)) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

// One transaction on a hive, rolled back unless committed.
class Txn {
 public:
  // The lock is taken in the initializer list, before BEGIN, and released after the destructor's
  // ROLLBACK, so threads sharing the connection cannot mix their statements into one transaction.
  // The mutex is not recursive: a second Txn on the same hive in one thread must not be opened
  // while the first lives.
  Txn(HiveDb& h, bool write) : h_(h), lock_(h.mu) {
    // A writer takes SQLite's write lock at the start, so what it reads cannot be changed by
    // another process before it writes.
    ok_ = execSql(h_.db, write ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  ~Txn() {
    if (ok_ && !done_) execSql(h_.db, "ROLLBACK");
  }
  bool ok() const { return ok_; }
  bool commit() {
    // Set before COMMIT is tried, since a failed commit rolls back right here and the destructor
    // must not do it again.
    done_ = true;
    if (execSql(h_.db, "COMMIT")) return true;
    execSql(h_.db, "ROLLBACK");
    return false;
  }
  sqlite3* db() const { return h_.db; }

 private:
  HiveDb& h_;
  std::lock_guard<std::mutex> lock_;
  bool ok_ = false;
  bool done_ = false;
};

// A handle stores a row id, not a live row, and the key may have been deleted since it was opened.
// Callers ask inside their own transaction, so the answer holds until that transaction ends.
bool keyExists(sqlite3* db, int64_t id) {
  Stmt s(db, "SELECT 1 FROM reg_key WHERE id = ?");
  s.bind(1, id);
  return s.step() == SQLITE_ROW;
}

// Child id of parent by name, or 0 when there is none (-1 on error).
int64_t childId(sqlite3* db, int64_t parent, const std::string& name) {
  // Zero can mean "none" because ids start at 1 with the root and SQLite numbers new rows upward
  // from there. The root's parent is NULL, so this query does not return it.
  Stmt s(db, "SELECT id FROM reg_key WHERE parent = ? AND lname = ?");
  s.bind(1, parent).bind(2, lower(name));
  int rc = s.step();
  if (rc == SQLITE_ROW) return s.i64(0);
  return rc == SQLITE_DONE ? 0 : -1;
}

// Returns -1 on failure, which callers must test before using the count, as 0 is a valid answer.
int64_t countOf(sqlite3* db, const char* sql, int64_t key) {
  Stmt s(db, sql);
  s.bind(1, key);
  return s.step() == SQLITE_ROW ? s.i64(0) : -1;
}

std::string valueName(const char* name) { return name != nullptr ? std::string(name) : std::string(); }

}  // namespace

// An open key: its hive database, its row and the access it was opened with.
struct RegKeyRec {
  uint32_t hive = 0;
  bool predefined = false;
  std::shared_ptr<HiveDb> db;  // null for the predefined roots
  int64_t id = kRootId;
  // The rights asked for at opening; later calls through this handle test this mask, not that of
  // the key it was opened from.
  uint32_t access = KEY_ALL_ACCESS;
};

namespace {

RegKeyRec predefinedRoots[4];

// The database behind key (the current folder's for a predefined root).
std::shared_ptr<HiveDb> dbOf(HKEY key) {
  // A predefined root follows the environment on every call, whereas an opened key stays with the
  // database it was opened on.
  if (key->predefined) return hiveDb(key->hive);
  return key->db;
}

bool validKey(HKEY key) {
  // Reads key->hive, so the handle must not have been closed yet.
  return key != nullptr && hiveName(key->hive) != nullptr;
}

}  // namespace

// The hive number minus the first one is the array index: 0x80000002 gives slot 2. The record is
// static, so repeated calls return the same pointer and RegCloseKey() leaves it in place.
HKEY regRoot(uint32_t which) {
  if (which < HKEY_CLASSES_ROOT_ID || which > HKEY_USERS_ID) return nullptr;
  RegKeyRec& r = predefinedRoots[which - HKEY_CLASSES_ROOT_ID];
  r.hive = which;
  r.predefined = true;
  r.id = kRootId;
  r.access = KEY_ALL_ACCESS;
  return &r;
}

namespace {

// Walks (and, when create, makes) the key path below key. *created tells
// whether the last key was made here.
long walk(HKEY key, const char* subKey, bool create, int64_t* id, bool* created,
          std::shared_ptr<HiveDb>* dbOut) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  std::vector<std::string> parts = splitKeyPath(subKey);
  // Creating takes the write lock even if the whole path turns out to exist, because looking for a
  // key and inserting it must be one step to other processes.
  Txn t(*h, create);
  if (!t.ok()) return ERROR_BADDB;
  if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
  int64_t cur = key->id;
  bool made = false;
  // With no parts the loop is skipped and the result is key itself, so a null or empty subKey
  // yields a second handle on the same key.
  for (const std::string& part : parts) {
    int64_t next = childId(t.db(), cur, part);
    if (next < 0) return ERROR_BADDB;
    if (next == 0) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // Checked only when a key has to be made: a KEY_READ handle (0x20019, without bit 0x0004)
      // can still open an existing path through RegCreateKeyEx().
      if (!(key->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      Stmt ins(t.db(), "INSERT INTO reg_key(parent, name, lname) VALUES(?, ?, ?)");
      ins.bind(1, cur).bind(2, part).bind(3, lower(part));
      if (ins.step() != SQLITE_DONE) return ERROR_CANTWRITE;
      next = sqlite3_last_insert_rowid(t.db());
      // Below a new key nothing can exist yet, so once one part is made the rest are too. For
      // "A\B\C" with only A present, B and C are inserted, and the flag is right for C.
      made = true;
    }
    cur = next;
  }
  // When nothing was made there is nothing to commit, and the destructor's rollback merely ends
  // the transaction. An error halfway also undoes the parents inserted so far.
  if (made && !t.commit()) return ERROR_CANTWRITE;
  *id = cur;
  if (created != nullptr) *created = made;
  *dbOut = std::move(h);
  // t still refers to the database just moved out of h; *dbOut keeps it alive while t's destructor
  // rolls back if needed and unlocks.
  return ERROR_SUCCESS;
}

long openOrCreate(HKEY key, const char* subKey, uint32_t access, HKEY* result, bool create,
                  uint32_t* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int64_t id = 0;
  bool created = false;
  std::shared_ptr<HiveDb> h;
  long rc = walk(key, subKey, create, &id, &created, &h);
  if (rc != ERROR_SUCCESS) return rc;
  auto* rec = new (std::nothrow) RegKeyRec;
  if (rec == nullptr) return ERROR_OUTOFMEMORY;
  rec->hive = key->hive;
  rec->db = std::move(h);
  rec->id = id;
  rec->access = access;
  *result = rec;
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

}  // namespace

long RegCreateKeyEx(HKEY key, const char* subKey, uint32_t access, HKEY* result,
                    uint32_t* disposition) {
  return openOrCreate(key, subKey, access, result, true, disposition);
}

long RegOpenKeyEx(HKEY key, const char* subKey, uint32_t access, HKEY* result) {
  return openOrCreate(key, subKey, access, result, false, nullptr);
}

long RegCloseKey(HKEY key) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  // Deleting the record releases its reference to the database. Closing a predefined root does
  // nothing and succeeds.
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}

long RegQueryValueEx(HKEY key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  uint32_t vtype = 0;
  std::string bytes;
  {
    // The inner block ends the transaction and frees the mutex before the caller's buffer is
    // touched; bytes holds its own copy.
    Txn t(*h, false);
    if (!t.ok()) return ERROR_BADDB;
    if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
    Stmt s(t.db(), "SELECT type, data FROM reg_value WHERE key = ? AND lname = ?");
    s.bind(1, key->id).bind(2, lower(valueName(name)));
    int rc = s.step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return ERROR_BADDB;
    vtype = static_cast<uint32_t>(s.i64(0));
    bytes = s.blob(1);
  }
  // The type is reported even when the buffer proves too small.
  if (type != nullptr) *type = vtype;
  const uint32_t need = static_cast<uint32_t>(bytes.size());
  if (size == nullptr) return ERROR_SUCCESS;
  if (data == nullptr) {
    *size = need;
    return ERROR_SUCCESS;
  }
  // For a 5-byte value and *size 3, *size becomes 5 and data is left untouched, so the caller can
  // retry with a larger buffer.
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(data, bytes.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

long RegSetValueEx(HKEY key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  // A REG_DWORD must be exactly four bytes; the other types are stored with whatever size is
  // given.
  if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  // Every value is kept and given back as written: a string written without
  // its terminating NUL comes back without one (as Windows does), never a
  // byte longer than it was written.
  const size_t n = size;
  const std::string vname = valueName(name);
  Txn t(*h, true);
  if (!t.ok()) return ERROR_BADDB;
  if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
  // Overwriting updates the row in place: it keeps its rowid, and so its place in RegEnumValue(),
  // and its first spelling. Writing "Version" and then "VERSION" leaves one value, still listed as
  // "Version".
  Stmt s(t.db(),
         "INSERT INTO reg_value(key, name, lname, type, data) VALUES(?, ?, ?, ?, ?)"
         " ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.bind(1, key->id).bind(2, vname).bind(3, lower(vname)).bind(4, static_cast<int64_t>(type));
  s.bindBlob(5, data, n);
  if (s.step() != SQLITE_DONE) return ERROR_CANTWRITE;
  return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

long RegDeleteValue(HKEY key, const char* name) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  Txn t(*h, true);
  if (!t.ok()) return ERROR_BADDB;
  if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
  Stmt s(t.db(), "DELETE FROM reg_value WHERE key = ? AND lname = ?");
  s.bind(1, key->id).bind(2, lower(valueName(name)));
  if (s.step() != SQLITE_DONE) return ERROR_CANTWRITE;
  // DELETE succeeds even when no row matches, so the change count is what tells a missing value
  // from a removed one.
  if (sqlite3_changes(t.db()) == 0) return ERROR_FILE_NOT_FOUND;
  return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

long RegDeleteKey(HKEY key, const char* subKey) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts = splitKeyPath(subKey);
  // A path without components would name key itself, which cannot be deleted through its own
  // handle.
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  // Either write right is enough; only a handle with neither is refused.
  if (!(key->access & KEY_SET_VALUE) && !(key->access & KEY_CREATE_SUB_KEY))
    return ERROR_ACCESS_DENIED;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  Txn t(*h, true);
  if (!t.ok()) return ERROR_BADDB;
  if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
  int64_t cur = key->id;
  for (const std::string& part : parts) {
    cur = childId(t.db(), cur, part);
    if (cur < 0) return ERROR_BADDB;
    if (cur == 0) return ERROR_FILE_NOT_FOUND;
  }
  // Counted under the same write lock as the deletes, so no other process can add a sub-key in
  // between and be left with a missing parent.
  int64_t children = countOf(t.db(), "SELECT COUNT(*) FROM reg_key WHERE parent = ?", cur);
  if (children < 0) return ERROR_BADDB;
  if (children > 0) return ERROR_ACCESS_DENIED;
  Stmt dv(t.db(), "DELETE FROM reg_value WHERE key = ?");
  dv.bind(1, cur);
  Stmt dk(t.db(), "DELETE FROM reg_key WHERE id = ?");
  dk.bind(1, cur);
  // The tables have no cascading delete, so the values are removed explicitly, and first; if that
  // fails the key row is not touched and the rollback restores the rest.
  if (dv.step() != SQLITE_DONE || dk.step() != SQLITE_DONE) return ERROR_CANTWRITE;
  return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

long RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* values) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  Txn t(*h, false);
  if (!t.ok()) return ERROR_BADDB;
  if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
  // Both counts come from one transaction, so they describe the same moment.
  int64_t k = countOf(t.db(), "SELECT COUNT(*) FROM reg_key WHERE parent = ?", key->id);
  int64_t v = countOf(t.db(), "SELECT COUNT(*) FROM reg_value WHERE key = ?", key->id);
  if (k < 0 || v < 0) return ERROR_BADDB;
  if (subKeys != nullptr) *subKeys = static_cast<uint32_t>(k);
  if (values != nullptr) *values = static_cast<uint32_t>(v);
  return ERROR_SUCCESS;
}

namespace {

long copyName(const std::string& n, char* name, uint32_t* nameSize) {
  if (nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  // On entry *nameSize is the capacity including the NUL, on return the length without it. "Path"
  // needs a capacity of 5; given 4, the call sets *nameSize to 4 and returns ERROR_MORE_DATA, so a
  // retry must allow one more than the reported length.
  if (name == nullptr || *nameSize < n.size() + 1) {
    *nameSize = static_cast<uint32_t>(n.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, n.data(), n.size());
  name[n.size()] = '\0';
  *nameSize = static_cast<uint32_t>(n.size());
  return ERROR_SUCCESS;
}

}  // namespace

long RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  std::string n;
  {
    Txn t(*h, false);
    if (!t.ok()) return ERROR_BADDB;
    if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
    // The index is a position in creation order at the time of the call, so deleting a value moves
    // the later ones down by one. A caller that deletes while enumerating has to allow for that.
    Stmt s(t.db(), "SELECT name, type FROM reg_value WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
    s.bind(1, key->id).bind(2, static_cast<int64_t>(index));
    int rc = s.step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return ERROR_BADDB;
    n = s.text(0);
    if (type != nullptr) *type = static_cast<uint32_t>(s.i64(1));
  }
  return copyName(n, name, nameSize);
}

long RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* nameSize) {
  if (!validKey(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<HiveDb> h = dbOf(key);
  if (!h) return ERROR_BADDB;
  std::string n;
  {
    Txn t(*h, false);
    if (!t.ok()) return ERROR_BADDB;
    if (!keyExists(t.db(), key->id)) return ERROR_KEY_DELETED;
    // Sub-keys come in order of their folded names, not of creation: "beta" made before "Alpha"
    // still gives "Alpha" at index 0. Adding or deleting a key between calls can therefore shift
    // the positions.
    Stmt s(t.db(), "SELECT name FROM reg_key WHERE parent = ? ORDER BY lname LIMIT 1 OFFSET ?");
    s.bind(1, key->id).bind(2, static_cast<int64_t>(index));
    int rc = s.step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return ERROR_BADDB;
    n = s.text(0);
  }
  return copyName(n, name, nameSize);
}

}  // namespace vr
