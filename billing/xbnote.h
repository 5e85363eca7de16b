// The billing note file "axnote": at most one note per client and note type
// ('N', 'I', 'B', 'E'). A dependant of the client file: notes are locked
// through their client record. Notes of type 'N' are mirrored with the
// case-management journal ("VLTIMER") when both products are installed.
//
// Main thread only.
#pragma once

#include <cstdio>
#include <string>

#include "billing/xbsync.h"
#include "data/vrfiledef.h"

namespace vr {

class ClientFileObj;

class NoteFileDefObj : public FileDefObj {
 public:
  NoteFileDefObj() { setDescription("Note"); }
  void addFieldsIndexes() override;
};
NoteFileDefObj& noteFileDef();

// The invalid-record check of the billing files that hold a client id: true
// when the stored id fails the check for a new client number, or has fewer
// matter places than the client-number format asks ('N': digits after the
// point; 'M': characters after the first point, or the whole text when it
// has none).
bool xbClientIdIsBad(const std::string& storedId);
// The log line of a deleted invalid record: prefix, "Invalid Record has been
// deleted.  Client ID = ", the id's edit form right-aligned in 13, "\n".
std::string xbBadDataLine(const char* prefix, const std::string& storedId);

class NoteFileObj : public XBSyncFileObj {
 public:
  // client: the owning client file (not owned), or null.
  NoteFileObj(ClientFileObj* client, int openFlags);
  ~NoteFileObj() override;

  // Exact search on index 1 for (client id, type); the previous index is
  // selected again. The second form takes the client of the parent's record.
  int searchType(const char* clientId, char type);
  int searchType(char type);

  int lockRecord(int flags, int* result, int32_t seqNo) override;
  void unlockRecord(int arg) override;
  int isRecordLocked(int mode) override;
  int searchMain(const char* key) override { (void)key; return 0; }
  int isValidRecord() override { return 1; }
  // kind 1: 1; kind 2: 1 when the current note's client id is bad; kind 3:
  // its log line to log, 0; other kinds 0.
  int delBadData(int kind, std::FILE* log);
  // Only 'N' notes reach the journal.
  int syncFilter() override;
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  int newRecord(CtRecObj* source) override;
  // "Notes for Client ID: %s" / the stored client id.
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;
  void openPrimaryFileForSync() override;

  ClientFileObj* clientFile() const { return client_; }
  std::string clientId();

 private:
  ClientFileObj* client_ = nullptr;
  bool ownsClient_ = false;
};

}  // namespace vr
