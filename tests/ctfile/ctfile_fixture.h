// Shared set-up of the record and file tests: a fresh data folder as the
// working folder, a private registry, a scripted user interface and the
// single-user engine open for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "data/vrcttrans.h"
#include "core/vrdbhooks.h"
#include "data/vrfiledef.h"
#include "platform/vrui.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"
#include "support/testengine.h"

namespace vr::test {

// A layout a test writes out field by field.
class TestLayout : public FileDefObj {
 protected:
  void add(const char* name, int32_t type, int32_t length, int32_t decimals = 0, uint32_t flags = 0,
           const char* label = nullptr) {
    FldDefObj f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    if (label != nullptr) f.label = label;
    addNewField(f, -1, 0);
    if (flags != 0) getFldDef(std::string(name))->flags |= flags;
  }
};

// A fee-like layout: the extended header, a unique text index, a duplicates
// index by timekeeper, two memo fields.
class FeeDef : public TestLayout {
 public:
  FeeDef() { setHdrFlag(HDR_EXTENDED, true); }
  void addFieldsIndexes() override {
    add("Client_ID", FT_ALPHA, 13);
    add("Amount", FT_MONEY, 0);
    add("Tkpr_No", FT_SHORT, 0);
    add("Notes", FT_MEMO, 4000);
    add("Extra", FT_MEMO, 4000);
    addNewIndex(0, "Client");
    addNewIndexSegment("Client_ID", 0, 0);
    addNewIndex(1, "Tkpr");
    addNewIndexSegment("Tkpr_No", 0, 0);
    addNewIndexSegment("Entry Order", 0, 0);
  }
};

// A record test's surroundings: the main thread and user set, a registry
// and boxes of the test's own, the fee layout ready, no file open.
class FeeRecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appState().mainThreadId = std::this_thread::get_id();
    appState().currentUserId = "VRCONV15";
    setDataFolderId("");
    def.staticFileInit();
  }
  TempRegistry registry_;
  ScriptedUi ui_;
  FeeDef def;
};

// A file object of a definition with its own record.
class TestFile : public CtFileObj {
 public:
  TestFile(FileDefObj* def, const std::string& name, int flags = 0) {
    fileDef = def;
    opened = openFile(name.c_str(), flags);
    if ((flags & CTF_DEF_ONLY) == 0 && def->getRecLen() > 0) recObj = new CtRecObj(def);
  }
  ~TestFile() override { delete recObj; }
  CtRecObj& rec() { return *recObj; }
  // Fills the own record and adds it.
  int add(const char* client, double amount, int16_t tkpr, const char* notes = "", const char* extra = "") {
    recObj->initializeRecord();
    recObj->fldRef("Client_ID").setFromStr(client);
    recObj->fldRef("Amount").setFromStr(std::to_string(amount).c_str());
    recObj->fldRef("Tkpr_No").setFromStr(std::to_string(tkpr).c_str());
    recObj->fldRef("Notes").setFromStr(notes);
    recObj->fldRef("Extra").setFromStr(extra);
    return addRecordPF();
  }
  std::string text(const char* field) { return recObj->fldRef(field).cvtToStr(); }
  int findClient(const char* client, int mode = SRCH_EQ) {
    setIndex(1);
    keyObj.reset();
    keyObj + client;
    return searchRecord(mode);
  }
  bool opened = false;
};

class CtFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(data_.path());
    std::ofstream("vrsrvr.kld") << "";
    recordTestApplication();
    startEngine(false);
  }
  void TearDown() override {
    closeDatabase(true);
    setCtWaitClock(nullptr, nullptr);
    std::filesystem::current_path(previousDir_);
    dbHooks() = DbHooks();
  }
  static void startEngine(bool multiUser) {
    ::setenv("VRX_ENGINE_DIR", VR_ENGINE_LIB_DIR, 1);
    initializeDatabase(multiUser, -1);
    ASSERT_TRUE(databaseInitialised());
  }
  std::string path(const char* name) const { return data_.file(name); }
  // The bytes of an index file as the engine makes it (of the fee layout,
  // with one record), for tests that need a sound index beside files of
  // their own. Made in the working folder and removed again.
  static std::string engineIndexBytes() {
    FeeDef def;
    def.staticFileInit();
    {
      TestFile f(&def, "idxbytes");
      if (!f.opened || f.add("C1", 1.0, 1) != 1) return std::string();
    }
    std::ifstream in("idxbytes.idx", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove("idxbytes.dat");
    std::filesystem::remove("idxbytes.idx");
    return bytes;
  }
  int reportsOf(int code) const {
    int n = 0;
    const std::string prefix = std::to_string(code) + "-";
    for (const ErrorReportInfo& r : ui_.reports) n += r.errorNumber.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  TempRegistry registry_;
  TempDir data_;
  std::filesystem::path previousDir_;
  ScriptedUi ui_;
};

}  // namespace vr::test
