// The billing code files and the secure-client list, each mirrored with the
// case-management file of the same table when both products are installed:
//   transaction codes "axtcode" ("VLTCODE"), categories "axcat" ("VLCAT"),
//   task codes "axtbcode" ("VLTBCODE"), locations "axloc" ("VLLOC"),
//   text macros "axmacro" ("VLMACRO"), secure clients "axseccas"
//   ("VLSECCAS": one record per client and user; the user id is stored
//   scrambled, in keys too).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "billing/xbsync.h"
#include "data/vrctrec.h"
#include "data/vrfiledef.h"

namespace vr {

class ClientFileObj;

class TcodeFileDefObj : public FileDefObj {
 public:
  TcodeFileDefObj() { setDescription("Transaction Code"); }
  void addFieldsIndexes() override;
};
class CatFileDefObj : public FileDefObj {
 public:
  CatFileDefObj() { setDescription("Category"); }
  void addFieldsIndexes() override;
};
class TaskCodeFileDefObj : public FileDefObj {
 public:
  TaskCodeFileDefObj() { setDescription("Task Code"); }
  void addFieldsIndexes() override;
};
class LocationFileDefObj : public FileDefObj {
 public:
  LocationFileDefObj() { setDescription("Location"); }
  void addFieldsIndexes() override;
};
class TextMacroFileDefObj : public FileDefObj {
 public:
  TextMacroFileDefObj() { setDescription("Text Macro"); }
  void addFieldsIndexes() override;
};
class SecClntFileDefObj : public FileDefObj {
 public:
  // Description "<client prompt> Security", or "Client Security".
  void addFieldsIndexes() override;
};
TcodeFileDefObj& tcodeFileDef();
CatFileDefObj& catFileDef();
TaskCodeFileDefObj& taskCodeFileDef();
LocationFileDefObj& locationFileDef();
TextMacroFileDefObj& textMacroFileDef();
SecClntFileDefObj& secClntFileDef();

class TcodeRecObj : public CtRecObj {
 public:
  explicit TcodeRecObj(FileDefObj* def) : CtRecObj(def) {}
  // RATE and AMOUNT 0, TAXABLE false, EXP_ADV_FEE_TYPE 'E', the QuickBooks
  // accounts empty.
  void initializeRecord() override;
};

// The five code files: one number or text key on index 1.
class XBCodeFileObj : public XBSyncFileObj {
 public:
  ~XBCodeFileObj() override;
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;
  // The key field's value as text ("%d" of a number).
  std::string keyText();

 protected:
  // def, file, added open flags, synchronisation name and title, key field,
  // numeric key, mainKeyDesc prefix.
  struct Member {
    FileDefObj* def;
    const char* file;
    int addFlags;
    const char* syncName;
    const char* title;
    const char* keyField;
    bool numeric;
    const char* descPrefix;
  };
  XBCodeFileObj(const Member& m, int openFlags);
  int searchNumber(int16_t n);
  int searchText(const char* text);
  const Member member_;
};

class TcodeFileObj : public XBCodeFileObj {
 public:
  explicit TcodeFileObj(int openFlags);
  int searchTcode(int16_t tcode) { return searchNumber(tcode); }
  int searchMain(const char* key) override;
};
class CatFileObj : public XBCodeFileObj {
 public:
  explicit CatFileObj(int openFlags);
  int searchCat(int16_t category) { return searchNumber(category); }
  int searchMain(const char* key) override;
};
class TaskCodeFileObj : public XBCodeFileObj {
 public:
  explicit TaskCodeFileObj(int openFlags);
  int searchTaskCode(const char* id) { return searchText(id); }
  int searchMain(const char* key) override { return searchText(key); }
};
class LocationFileObj : public XBCodeFileObj {
 public:
  explicit LocationFileObj(int openFlags);
  int searchLocation(const char* id) { return searchText(id); }
  int searchMain(const char* key) override { return searchText(key); }
};
class TextMacroFileObj : public XBCodeFileObj {
 public:
  explicit TextMacroFileObj(int openFlags);
  int searchMacro(const char* id) { return searchText(id); }
  // The macro file is not searched through the field types.
};

class SecClntFileObj : public XBSyncFileObj {
 public:
  // client: the owning client file (not owned), or null. Unless opened
  // definition-only, the current user id is scrambled once here.
  SecClntFileObj(ClientFileObj* client, int openFlags);
  ~SecClntFileObj() override;

  // Exact search of (client id, user id) on index 1; no user id: the
  // current user. The previous index is selected again.
  int searchClient(const char* clientId, const char* userId = nullptr);

  int lockRecord(int flags, int* result, int32_t seqNo) override;
  void unlockRecord(int arg) override;
  int isRecordLocked(int mode) override;
  void openMirrorFile(int index) override;
  int searchMirrorFile(int index, const char* key) override;
  // "Client: %s  User: %s" / "%s,%s" with the plain user id.
  std::string mainKeyDesc() override;
  std::string mirSrchKey() override;
  // Opens a client file (flags 0) when there is none.
  void openPrimaryFileForSync() override;

  // The current user id in its stored (scrambled) form, USER_ID's length.
  const std::vector<uint8_t>& scrambledUserId() const { return userIdScrambled_; }
  // Any user id scrambled to the stored form (padded, bounded).
  std::vector<uint8_t> scramble(const char* userId);
  std::string plainUserId();
  std::string clientId();
  ClientFileObj* clientFile() const { return client_; }

 private:
  ClientFileObj* client_ = nullptr;
  bool ownsClient_ = false;
  int userIdLen_ = 0;
  std::vector<uint8_t> userIdScrambled_;
};

}  // namespace vr
