/*
 * Reads and writes the client list and the count in its key file, judges whether the two can be
 * walked together, and holds a run to the client folders its check passed. A walk asks
 * glClientListDamage first, then calls readClient for the numbers from 1 to the count. The checked
 * folders take effect in readClient: between setGLCheckedClients and clearGLCheckedClients it puts
 * the checked folder in place of the stored one and notes the difference, which
 * glClientChangedSinceCheck reports. That state is one object for the whole process.
 */
#include "ledgers/glclient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "ledgers/glsettings.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

// The length bounds the scan, so a field filled to its last byte needs no NUL. Blanks are cut
// after the NUL is found, and blanks inside the text stay.
std::string textAt(const uint8_t* p, int length) {
  int n = 0;
  while (n < length && p[n] != 0) ++n;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// The blanks go in first, so a short text is padded by what memcpy leaves. A text of 70 bytes
// keeps its first 60, with no NUL behind them.
void putText(uint8_t* p, int length, const std::string& text) {
  std::memset(p, ' ', static_cast<size_t>(length));
  std::memcpy(p, text.data(), std::min(text.size(), static_cast<size_t>(length)));
}

// The records of "k5client.dat" held whole that are not marked deleted.
int liveClientsHeld() {
  std::FILE* f = fopenPath(kGLClientFileName, "rb");
  if (f == nullptr) return 0;
  int live = 0;
  // A tail shorter than a record ends the loop uncounted: 300 bytes hold two records of 124, and
  // the last 52 are ignored.
  char record[kGLClientRecordLength];
  while (std::fread(record, 1, sizeof record, f) == sizeof record) live += record[0] != '*' ? 1 : 0;
  std::fclose(f);
  return live;
}

// The client folders a run's check passed, and the clients read since with
// another folder.
struct CheckedClients {
  // Kept apart from the folders, because an active run with an empty map hides every live client,
  // while an inactive one leaves records as read.
  bool active = false;
  std::map<int, std::string> folders;
  std::map<int, std::string> changed;
};

CheckedClients& checkedClients() {
  static CheckedClients checked;
  return checked;
}

}  // namespace

void GLClientRecObj::bufferToStruct() {
  const uint8_t* b = buffer();
  clientName = textAt(b, kGLClientTextLength);
  clientFolder = textAt(b + 60, kGLClientTextLength);
  clientFlag1 = b[120] == 'Y';
  clientFlag2 = b[121] == 'Y';
  int code = 0;
  // Characters that are no digits are skipped, so "07", "7 " and " 7" all give 7, and two blanks
  // give 0.
  for (int i = 122; i < 124; ++i) {
    if (b[i] >= '0' && b[i] <= '9') code = code * 10 + (b[i] - '0');
  }
  clientCode = static_cast<int16_t>(code);
}

void GLClientRecObj::structToBuffer() {
  uint8_t* b = buffer();
  putText(b, kGLClientTextLength, clientName);
  putText(b + 60, kGLClientTextLength, clientFolder);
  b[120] = clientFlag1 ? 'Y' : 'N';
  b[121] = clientFlag2 ? 'Y' : 'N';
  // The inner remainder keeps the sign, so 100 is added to bring it above zero: -5 becomes 95 and
  // 207 becomes 7, stored as "07". Without it a negative code would give bytes that are no digits.
  const int code = ((clientCode % 100) + 100) % 100;
  b[122] = static_cast<uint8_t>('0' + code / 10);
  b[123] = static_cast<uint8_t>('0' + code % 10);
}

void GLClientRecObj::initializeRecord() {
  clientName.assign(1, '*');  // assign, not "=", keeps GCC 12 from a false -Wrestrict
  clientFolder.clear();
  clientFlag1 = false;
  clientFlag2 = false;
  clientCode = 0;
}

GLClientFileObj::GLClientFileObj(int flags) : DataFileObj(kGLClientFileName, flags) {
  setRecordObj(new GLClientRecObj);
  // Read only: a missing key file is not made (it counts no clients).
  if ((flags & FF_READ_ONLY) != 0 && !pathExists(kGLClientIndexName)) return;
  // Stays null after the return above. recordCount then answers 0, and its setter writes nothing.
  keys_ = std::make_unique<NumKeyObj>(kGLClientIndexName, flags, this);
}

GLClientFileObj::~GLClientFileObj() = default;

bool GLClientFileObj::exists() {
  if (!vrFileExists(kGLClientFileName) || !isRegularFile(kGLClientFileName)) return false;
  return !pathExists(kGLClientIndexName) || isRegularFile(kGLClientIndexName);
}

std::string glClientListDamage(GLClientListFault* fault) {
  GLClientListFault ignored;
  GLClientListFault& kind = fault != nullptr ? *fault : ignored;
  kind = GLClientListFault::kNone;
  if (!vrFileExists(kGLClientFileName) && !vrFileExists(kGLClientIndexName)) return std::string();
  // Set before the tests, so that the returns below that carry a message need not set it. The
  // branches that end otherwise overwrite it.
  kind = GLClientListFault::kDamaged;
  for (const char* name : {kGLClientFileName, kGLClientIndexName}) {
    if (pathExists(name) && !isRegularFile(name)) return fmt(" %s is not a file.", name);
  }
  // Both are read by every walk of the list.
  for (const char* name : {kGLClientFileName, kGLClientIndexName}) {
    std::string native;
    // AT_EACCESS asks for the effective user, the one opening the file goes by. Plain access rules
    // would test the real user.
    if (resolveExisting(name, &native) && ::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0) {
      kind = GLClientListFault::kUnreadable;
      return fmt(" Your user account may not read %s.", name);
    }
  }
  if (!pathExists(kGLClientFileName)) {
    kind = GLClientListFault::kNone;
    return std::string();
  }
  std::string text;
  if (pathExists(kGLClientIndexName)) {
    std::FILE* f = fopenPath(kGLClientIndexName, "rb");
    if (f == nullptr) return fmt(" %s could not be read.", kGLClientIndexName);
    char count[4];
    text.assign(count, std::fread(count, 1, sizeof count, f));
    std::fclose(f);
  }
  // A file shorter than the count counts as no clients: a list that holds
  // live clients would then be walked over none of them.
  if (text.size() < 4) {
    const int live = liveClientsHeld();
    kind = live > 0 ? GLClientListFault::kDamaged : GLClientListFault::kNone;
    if (live == 0) return std::string();
    return pathExists(kGLClientIndexName)
               ? fmt(" %s holds no client count, but %s holds %d client(s).", kGLClientIndexName, kGLClientFileName,
                     live)
               : fmt(" %s is missing, but %s holds %d client(s).", kGLClientIndexName, kGLClientFileName, live);
  }
  size_t digits = text.find_first_not_of(' ');
  // From the first character that is no blank, the rest must be digits: "  12" passes, while "12
  // ", four blanks and "-1" do not. A count that passes is therefore never negative.
  const bool number = digits != std::string::npos && text.find_first_not_of("0123456789", digits) == std::string::npos;
  if (!number) return fmt(" The client count in %s (\"%s\") is not a number.", kGLClientIndexName, text.c_str());
  // The text is exactly four characters here, so the number is at most 9999 and cannot overflow.
  const long count = std::strtol(text.c_str(), nullptr, 10);
  // Stays 0 when the file cannot be looked up, and then a count above 0 is refused.
  int64_t size = 0;
  if (std::string native; resolveExisting(kGLClientFileName, &native)) {
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0) size = st.st_size;
  }
  // Division drops a cut last record: 300 bytes hold 2 clients, so a count of 3 is refused and 2
  // passes.
  const int64_t held = size / kGLClientRecordLength;
  if (count > held)
    return fmt(" The client count in %s (%ld) is more than the %lld client(s) %s holds.", kGLClientIndexName, count,
               static_cast<long long>(held), kGLClientFileName);
  kind = GLClientListFault::kNone;
  return std::string();
}

void eachStoredGLClientFolder(int flags, const std::function<bool(long, const std::string&)>& each) {
  if (!GLClientFileObj::exists() || !glClientListDamage().empty()) return;
  GLClientFileObj clients(flags);
  const long count = clients.isOpen() ? clients.recordCount() : 0;
  for (long i = 1; i <= count; ++i) {
    // A record that cannot be read is passed over and the walk goes on. During a checked run the
    // folder handed to each is the checked one, since it comes through readClient.
    if (!clients.readClient(static_cast<int>(i))) continue;
    const GLClientRecObj* rec = clients.client();
    if (rec->isDeleted()) continue;
    if (!each(i, rec->clientFolder)) return;
  }
}

int GLClientFileObj::recordCount() {
  return keys_ ? keys_->getCount(0, 4) : 0;
}

void GLClientFileObj::recordCount(int n) {
  if (keys_) keys_->setCount(0, 4, n);
}

bool GLClientFileObj::updateRecord() {
  lockSystemFile();
  writeRecord(currentRecord());
  unlockSystemFile();
  return true;
}

bool GLClientFileObj::readClient(int n) {
  if (n < 1 || n > recordCount()) return false;
  // A record the count promises but the file does not hold whole (a cut
  // file) is not read: the caller says what it misses.
  if (fileSize() < offset(n) + kGLClientRecordLength) return false;
  readRecord(n);
  // A read that did not make n the current record counts as failed, before its contents are
  // compared with the check.
  if (currentRecord() != n) return false;
  CheckedClients& checked = checkedClients();
  if (!checked.active) return true;
  GLClientRecObj* rec = client();
  const auto it = checked.folders.find(n);
  if (it == checked.folders.end()) {
    // Not passed by the check (deleted then, or after the count then): a
    // client that lives now is none of the run's.
    if (!rec->isDeleted()) {
      // The stored folder is noted before the field is cleared, as the note is what
      // glClientChangedSinceCheck hands out.
      checked.changed[n] = rec->clientFolder;
      rec->clientName.assign(1, '*');
      rec->clientFolder.clear();
      rec->structToBuffer();
    }
    return true;
  }
  if (rec->clientFolder != it->second) {
    checked.changed[n] = rec->clientFolder;
    rec->clientFolder = it->second;
    // Brings the buffer in line with the field, so that code reading the bytes also sees the
    // checked folder.
    rec->structToBuffer();
  }
  return true;
}

void setGLCheckedClients(std::map<int, std::string> folders) {
  CheckedClients& checked = checkedClients();
  checked.active = true;
  checked.folders = std::move(folders);
  // Notes of an earlier run must not be reported for this one.
  checked.changed.clear();
}

void clearGLCheckedClients() { checkedClients() = CheckedClients{}; }

bool glClientChangedSinceCheck(int n, std::string* listed) {
  const CheckedClients& checked = checkedClients();
  // Answers from the notes of readClient, not from the file: a client whose folder changed but was
  // not read since the check gives false.
  const auto it = checked.changed.find(n);
  if (it == checked.changed.end()) return false;
  if (listed != nullptr) *listed = it->second;
  return true;
}

int GLClientFileObj::addRecord() {
  // The lock spans the whole append, the new record and the raised count together, so that another
  // user of the list does not take the same number.
  lockSystemFile();
  const int n = DataFileObj::addRecord();
  unlockSystemFile();
  return n;
}

int32_t& currentGLClient() { return glContext().currentGLClient; }

std::string& glClientPath() { return glContext().glClientPath; }

}  // namespace vr
