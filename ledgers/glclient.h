// The general-ledger client list "k5client.dat" and its key file
// "k5client.idx" in the data folder, and the process-wide current ledger
// client.
//
// The client list is a flat file of 124-byte records, record n (from 1) at
// byte (n - 1) x 124:
//   0-59    client name, padded with blanks
//   60-119  the client's data folder, padded with blanks; put unchanged in
//           front of the client's file names, so it is stored with or
//           without a trailing backslash, and empty for the data folder
//   120     flag 1, "Y" or "N"
//   121     flag 2, "Y" or "N"
//   122-123 the client's two-digit code, zero-padded
// A record whose first byte is "*" is deleted. The number of clients is kept
// in the key file: bytes 0-3 hold it as decimal text, right-aligned in four
// characters (a shorter file counts as no clients); the numeric key index of
// the flat-file layer follows (256-byte header, 16-byte keys).
//
// Changes are written under the ledger's system-file lock "gllock.dat".
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "data/vrfile.h"

namespace vr {

inline constexpr const char* kGLClientFileName = "k5client.dat";
inline constexpr const char* kGLClientIndexName = "k5client.idx";
inline constexpr int kGLClientRecordLength = 124;
inline constexpr int kGLClientTextLength = 60;

class GLClientRecObj : public MainRecObj {
 public:
  GLClientRecObj() : MainRecObj(kGLClientRecordLength) {}

  // Texts without their trailing blanks (a NUL ends them early).
  void bufferToStruct() override;
  // Texts cut or padded with blanks to 60 bytes; the code modulo 100.
  void structToBuffer() override;
  // Name "*" (a deleted record), empty folder, flags off, code 0.
  void initializeRecord() override;

  std::string clientName;
  std::string clientFolder;
  bool clientFlag1 = false;
  bool clientFlag2 = false;
  int16_t clientCode = 0;
};

class GLClientFileObj : public DataFileObj {
 public:
  // Opens the client list and its key file in the working folder (flags as
  // MainFileObj; the ledger passes 0x800). Both are created when missing, so
  // callers that only look test exists() first. With FF_READ_ONLY nothing is
  // made and nothing can be written: a missing key file counts no clients.
  explicit GLClientFileObj(int flags = 0x800);
  ~GLClientFileObj() override;

  // True when "k5client.dat" is a file in the working folder and
  // "k5client.idx" is a file or missing. A list whose name holds something
  // else (a pipe, a device, a folder) is not opened (glClientListDamage
  // names it).
  static bool exists();

  std::string lockFileName() const override { return "gllock.dat"; }

  // The client count of the key file, and its rewrite.
  int recordCount() override;
  void recordCount(int n) override;
  // Rewrites the current record under the system-file lock; true.
  bool updateRecord() override;
  // Appends the own record and raises the count, under the system-file
  // lock; the new record's number.
  int addRecord() override;

  // Record n (from 1) into the own record; false when n is outside 1 to the
  // client count or the file does not hold the whole record (the record is
  // then left as it was). While a run holds the client folders its check
  // passed (setGLCheckedClients), the record read carries the checked
  // folder, whatever the list holds now: a client whose folder changed
  // since keeps the folder checked and is noted (glClientChangedSinceCheck),
  // and a live client the check did not pass reads as deleted and is noted.
  bool readClient(int n);

  GLClientRecObj* client() const { return static_cast<GLClientRecObj*>(recordObj()); }
  // The key file; null when opened read-only without one.
  MainFileObj* keyFile() const { return keys_.get(); }

 private:
  std::unique_ptr<NumKeyObj> keys_;
};

// The flags of a client list opened only to be read: nothing is made,
// nothing written, a file the account may only read opens.
inline constexpr int kGLClientReadFlags = FF_SHARED | FF_SKIP_DELETED | FF_READ_ONLY;

// What is wrong with the client list in the working folder.
enum class GLClientListFault {
  kNone,
  kDamaged,     // a name holds no file, or the count is no number or too high
  kUnreadable,  // the account may not read one of the two files
};

// What makes the client list in the working folder unfit to walk, as the
// end of a sentence (" k5client.idx is not a file."); empty for a sound list
// or none. A list is unfit when either name holds something other than a
// file, when the account may not read either file, when the count in
// "k5client.idx" is not blanks then digits, or when it gives more clients
// than "k5client.dat" holds whole. (A count below the records held is the
// conversion's to report: the records after it are named there.) *fault,
// when given, says which.
std::string glClientListDamage(GLClientListFault* fault = nullptr);

// Calls each(n, folder) with each live client's number and its folder as
// the list stores it, until each returns false; the list only read (opened
// with flags). A list that cannot be walked (glClientListDamage) is the
// detection's to name: nothing is called.
void eachStoredGLClientFolder(int flags, const std::function<bool(long, const std::string&)>& each);

// The client folders the check before a run passed, by client number, as
// the check left them in the list; the run's readers of the list use them
// (readClient) from the check to the run's end, so that a folder another
// user of the data folder writes into the list meanwhile is never used.
// clearGLCheckedClients ends that (also what was noted).
void setGLCheckedClients(std::map<int, std::string> folders);
void clearGLCheckedClients();
// True when client n was read from the list with another folder than the
// check passed (or as a live client the check did not pass) since
// setGLCheckedClients; *listed then holds the folder the list holds now.
bool glClientChangedSinceCheck(int n, std::string* listed = nullptr);

// The current ledger client: its record number in the client list (1-based;
// 0 none chosen yet) and its folder with a trailing separator (empty: the
// data folder). Set by whoever walks the clients (the path check, the
// ledger conversion). Both live in the ledger context (ledgers/glsettings.h).
int32_t& currentGLClient();
std::string& glClientPath();

}  // namespace vr
