// Product status detection over generated version-14 folders: the ids of
// the configuration files and of the user file, the program versions, the
// files of older layouts, the run marker, and what counts as installed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "billing/xbcustom.h"
#include "../ctfile/ctfile_fixture.h"
#include "casemgmt/vlfilelist.h"
#include "conversion/axconv/xbconv.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "core/vrappstate.h"
#include "data/vrfldobj.h"
#include "data/vrgenfile.h"
#include "support/childwait.h"
#include "support/superuser.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14data.h"
#include "sysconfig/vruser.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using v14::Folder;

constexpr int kProducts[] = {PROD_SYSCONFIG, PROD_BILLING, PROD_CASEMGMT, PROD_LEDGER, PROD_TRUST, PROD_PAYABLES};

// The data of the user file's version resource (after its 9-byte head).
std::string userVersionBytes(const char* id, int32_t build) {
  std::string d(16, '\0');
  d[4] = 3;  // a last verification id
  std::memcpy(d.data() + 6, id, std::min<size_t>(6, std::strlen(id)));
  storeI32(d.data() + 12, build);
  return d;
}

// A user file "vruser" with the given version resource (none when id is
// null); version: the stamp of its stored definition, empty for the
// unstamped form of the version-14 programs.
// A pair of the engine (name without ".dat") in the user file's layout
// with three records; version: the stamp of its stored definition, empty
// for the unstamped form of the version-14 programs.
void writeDataFile(const Folder& f, const std::string& name, const std::string& version,
                   std::vector<v14::Resource> resources = {}) {
  UserFileDefObj layout;
  v14::CtFileRecipe recipe;
  recipe.name = name;
  recipe.layout = &layout;
  recipe.defForm = version.empty() ? v14::DefForm::Unstamped : v14::DefForm::Stamped;
  recipe.version = version;
  recipe.records = 3;
  recipe.resources = std::move(resources);
  v14::writeCtFile(f, recipe);
}

void writeUserFile(const Folder& f, const char* id, int32_t build, const std::string& version = "") {
  writeDataFile(f, "vruser", version,
                id != nullptr ? std::vector<v14::Resource>{{kUserVersionRes, 1, userVersionBytes(id, build)}}
                              : std::vector<v14::Resource>{});
}

// A case-management list "vlo3lst.dat" with the given id and no areas.
void writeCaseList(const Folder& f, const std::string& id) {
  std::string b = id + '\0';
  b += std::string("\0\0\0\0", 4);                    // no areas
  b += 'N';                                           // format letter
  b += std::string("\x02\0\0\0", 4);                  // decimals
  b += std::string("Client\0Timekeeper\0", 18);       // labels
  b += std::string(12, '\0');                         // switches, history size
  b += '\0';                                          // reserved text
  v14::writeFile(f, "vlo3lst.dat", b);
}

struct StatusCase {
  const char* what;
  std::function<void(const Folder&)> make;
  std::map<int, int> expected;  // products not named: 0
};

class StatusTest : public CtFileTest {
 protected:
  void TearDown() override {
    fs::current_path(data_.path());
    setVLFileList(nullptr);
    GenericFileDefMap::instance().clearAll();
    CtFileTest::TearDown();
  }
  // A fresh version-14 folder made by make; detection runs in it.
  Folder folder(const std::function<void(const Folder&)>& make) {
    fs::current_path(data_.path());
    setVLFileList(nullptr);
    GenericFileDefMap::instance().clearAll();
    const Folder f = Folder::make((root_.path() / ("f" + std::to_string(++made_))).string(), 7);
    if (make) make(f);
    fs::current_path(f.path());
    return f;
  }
  TempDir root_;
  int made_ = 0;
};

TEST_F(StatusTest, StatusTable) {
  using namespace v14;
  const std::vector<StatusCase> cases = {
      {"empty folder", nullptr, {}},
      // Billing.
      {"ARDX14 and a version-15 new program",
       [](const Folder& f) {
         writeConfigFile(f, "axcustom.dat", "ARDX14", kCustomRecordLength14);
         writeProgramFile(f, "xbmain.exe", 14);
         writeProgramFile(f, "XBNEW.EXE", 15, 2);
       },
       {{PROD_BILLING, STAT_CONVERT}}},
      {"ARDX14 and a version-14 main program only",
       [](const Folder& f) {
         writeConfigFile(f, "axcustom.dat", "ARDX14", kCustomRecordLength14);
         writeProgramFile(f, "xbmain.exe", 14);
       },
       {{PROD_BILLING, STAT_NO_V15}}},
      {"ardx14 in small letters, version-16 main program",
       [](const Folder& f) {
         writeConfigFile(f, "axcustom.dat", "ardx14", kCustomRecordLength14);
         writeProgramFile(f, "xbmain.exe", 16);
       },
       {{PROD_BILLING, STAT_CONVERT}}},
      {"ARDX14, programs without a version block",
       [](const Folder& f) {
         writeConfigFile(f, "axcustom.dat", "ARDX14", kCustomRecordLength14);
         writeProgramFile(f, "xbmain.exe", -1);
         writeProgramFile(f, "XBNEW.EXE", -1);
       },
       {{PROD_BILLING, STAT_NO_V15}}},
      {"billing converted, id followed by more text",
       [](const Folder& f) { writeConfigFile(f, "axcustom.dat", "vrxv15 and more"); },
       {{PROD_BILLING, STAT_CONVERTED}}},
      // Settings stamped by a step that writes them before its files: a
      // data file still of an earlier version is converted again.
      {"billing settings converted, a data file of version 14",
       [](const Folder& f) {
         writeConfigFile(f, "axcustom.dat", "VRXV15");
         writeDataFile(f, "axfee", kDefVersion);
         writeDataFile(f, "axclient", "");
         writeProgramFile(f, "XBNEW.EXE", 15);
       },
       {{PROD_BILLING, STAT_CONVERT}}},
      {"billing settings and data files converted",
       [](const Folder& f) {
         writeConfigFile(f, "axcustom.dat", "VRXV15");
         writeDataFile(f, "axfee", kDefVersion);
         writeDataFile(f, "axclient", "15, 2, 0, 0100");
         writeProgramFile(f, "XBNEW.EXE", 15);
       },
       {{PROD_BILLING, STAT_CONVERTED}}},
      {"ARDX11 is older", [](const Folder& f) { writeConfigFile(f, "axcustom.dat", "ARDX11"); },
       {{PROD_BILLING, STAT_OTHERS_FIRST}}},
      {"ARDX1 is no known id", [](const Folder& f) { writeConfigFile(f, "axcustom.dat", "ARDX1"); },
       {{PROD_BILLING, STAT_NEWER}}},
      {"empty id", [](const Folder& f) { writeConfigFile(f, "axcustom.dat", ""); },
       {{PROD_BILLING, STAT_NEWER}}},
      {"xbcustom.dta of an older layout", [](const Folder& f) { writeFile(f, "xbcustom.dta", "old"); },
       {{PROD_BILLING, STAT_OTHERS_FIRST}}},
      // General ledger.
      {"OLDKLD12", [](const Folder& f) { writeConfigFile(f, "k5config.dat", "OLDKLD12"); },
       {{PROD_LEDGER, STAT_OTHERS_FIRST}}},
      {"unrecognised ledger id", [](const Folder& f) { writeConfigFile(f, "k5config.dat", "KLD2030"); },
       {{PROD_LEDGER, STAT_NEWER}}},
      {"no ledger configuration, k5config.dta", [](const Folder& f) { writeFile(f, "k5config.dta", "x"); },
       {{PROD_LEDGER, STAT_OTHERS_FIRST}}},
      {"version-15 glmain.exe only", [](const Folder& f) { writeProgramFile(f, "glmain.exe", 15); },
       {{PROD_LEDGER, STAT_NO_DATA}}},
      {"version-15 GLNEW.EXE beside a version-14 glmain.exe",
       [](const Folder& f) {
         writeProgramFile(f, "glmain.exe", 14);
         writeProgramFile(f, "GLNEW.EXE", 15);
       },
       {{PROD_LEDGER, STAT_NO_DATA}}},
      {"version-14 glmain.exe only", [](const Folder& f) { writeProgramFile(f, "glmain.exe", 14); },
       {{PROD_LEDGER, STAT_OLD_PROGRAMS}}},
      {"glmain.exe without a version block", [](const Folder& f) { writeProgramFile(f, "glmain.exe", -1); },
       {{PROD_LEDGER, STAT_OLD_PROGRAMS}}},
      // Accounts payable and trust accounting.
      {"OLDPVX14 with a version-15 APNEW.EXE",
       [](const Folder& f) {
         writeConfigFile(f, "p8config.dat", "OLDPVX14");
         writeProgramFile(f, "APNEW.EXE", 15);
       },
       {{PROD_PAYABLES, STAT_CONVERT}}},
      {"OLDFDX14 with a version-14 trmain.exe",
       [](const Folder& f) {
         writeConfigFile(f, "f6config.dat", "OLDFDX14");
         writeProgramFile(f, "trmain.exe", 14);
       },
       {{PROD_TRUST, STAT_NO_V15}}},
      {"payables settings converted, a data file of version 14",
       [](const Folder& f) {
         writeConfigFile(f, "p8config.dat", "VRXV15");
         writeDataFile(f, "p8vendor", "");
         writeProgramFile(f, "APNEW.EXE", 15);
       },
       {{PROD_PAYABLES, STAT_CONVERT}}},
      {"trust settings converted, a data file stamped by version 14, no version-15 program",
       [](const Folder& f) {
         writeConfigFile(f, "f6config.dat", "VRXV15");
         writeDataFile(f, "f6trans", "14, 0, 3, 0100");
         writeProgramFile(f, "trmain.exe", 14);
       },
       {{PROD_TRUST, STAT_NO_V15}}},
      {"trust configuration of an older layout", [](const Folder& f) { writeFile(f, "trconfig.dat", "x"); },
       {{PROD_TRUST, STAT_OTHERS_FIRST}}},
      {"OLDFDX10", [](const Folder& f) { writeConfigFile(f, "f6config.dat", "OLDFDX10"); },
       {{PROD_TRUST, STAT_OTHERS_FIRST}}},
      // Case management: the id comes from the catalogue.
      {"VL14 list with a version-15 VLNEW.EXE",
       [](const Folder& f) {
         writeCaseList(f, "VL14");
         writeProgramFile(f, "VLNEW.EXE", 15);
       },
       {{PROD_CASEMGMT, STAT_CONVERT}}},
      {"VL14 list, version-14 programs",
       [](const Folder& f) {
         writeCaseList(f, "VL14");
         writeProgramFile(f, "vlmain.exe", 14);
       },
       {{PROD_CASEMGMT, STAT_NO_V15}}},
      {"VRXV15 list without the A", [](const Folder& f) { writeCaseList(f, "VRXV15"); },
       {{PROD_CASEMGMT, STAT_CONVERTED}}},
      {"VRXV15A list", [](const Folder& f) { writeCaseList(f, "VRXV15A"); }, {{PROD_CASEMGMT, STAT_CONVERTED}}},
      {"VL12 list is older", [](const Folder& f) { writeCaseList(f, "VL12"); },
       {{PROD_CASEMGMT, STAT_OTHERS_FIRST}}},
      {"VRXV14 list is unknown", [](const Folder& f) { writeCaseList(f, "VRXV14"); },
       {{PROD_CASEMGMT, STAT_NEWER}}},
      // The list's reader takes its ids exactly: nothing it does not read is
      // converted.
      {"vl14 list is unknown", [](const Folder& f) {
         writeCaseList(f, "vl14");
         writeProgramFile(f, "VLNEW.EXE", 15);
       },
       {{PROD_CASEMGMT, STAT_NEWER}}},
      {"VL14b list is unknown", [](const Folder& f) {
         writeCaseList(f, "VL14b");
         writeProgramFile(f, "VLNEW.EXE", 15);
       },
       {{PROD_CASEMGMT, STAT_NEWER}}},
      {"VRXV15AB list is unknown", [](const Folder& f) { writeCaseList(f, "VRXV15AB"); },
       {{PROD_CASEMGMT, STAT_NEWER}}},
      {"za3.lst of an older layout", [](const Folder& f) { writeFile(f, "za3.lst", "x"); },
       {{PROD_CASEMGMT, STAT_OTHERS_FIRST}}},
      // System Configuration: the user file's version resource.
      {"version-14 user file, version-15 scmain.exe",
       [](const Folder& f) {
         writeUserFile(f, "VRXV14", 1999);
         writeProgramFile(f, "scmain.exe", 15);
       },
       {{PROD_SYSCONFIG, STAT_CONVERT}}},
      {"version-14 user file, version-14 SCNEW.EXE",
       [](const Folder& f) {
         writeUserFile(f, "VRXV14", 1999);
         writeProgramFile(f, "SCNEW.EXE", 14);
       },
       {{PROD_SYSCONFIG, STAT_NO_V15}}},
      {"converted user file", [](const Folder& f) { writeUserFile(f, "VRXV15", 1999, "15, 1, 5, 0661"); },
       {{PROD_SYSCONFIG, STAT_CONVERTED}}},
      {"VRXV14 with another build word is not version 14",
       [](const Folder& f) {
         writeUserFile(f, "VRXV14", 2000);
         writeProgramFile(f, "scmain.exe", 15);
       },
       {{PROD_SYSCONFIG, STAT_OTHERS_FIRST}}},
      {"user file of a later version", [](const Folder& f) { writeUserFile(f, "VRXV16", 1999, "16, 0, 2, 0100"); },
       {{PROD_SYSCONFIG, STAT_NEWER}}},
      {"user file without a version resource", [](const Folder& f) { writeUserFile(f, nullptr, 0); },
       {{PROD_SYSCONFIG, STAT_OTHERS_FIRST}}},
      {"no user file, version-15 scmain.exe", [](const Folder& f) { writeProgramFile(f, "scmain.exe", 15); },
       {{PROD_SYSCONFIG, STAT_NO_DATA}}},
      {"no user file, version-14 SCNEW.EXE", [](const Folder& f) { writeProgramFile(f, "SCNEW.EXE", 14); },
       {{PROD_SYSCONFIG, STAT_OLD_PROGRAMS}}},
      {"large vrxuser.dat wins over a converted user file",
       [](const Folder& f) {
         writeFile(f, "vrxuser.dat", std::string(11, 'u'));
         writeUserFile(f, "VRXV15", 1999, "15, 1, 5, 0661");
       },
       {{PROD_SYSCONFIG, STAT_OTHERS_FIRST}}},
      {"small vrxuser.dat goes, the user file decides",
       [](const Folder& f) {
         writeFile(f, "vrxuser.dat", std::string(10, 'u'));
         writeUserFile(f, "VRXV15", 1999, "15, 1, 5, 0661");
       },
       {{PROD_SYSCONFIG, STAT_CONVERTED}}},
      // All at once, each by its own row.
      {"every product",
       [](const Folder& f) {
         writeUserFile(f, "VRXV14", 1999);
         writeProgramFile(f, "SCNEW.EXE", 15);
         writeCaseList(f, "VL14");
         writeProgramFile(f, "vlmain.exe", 15);
         writeConfigFile(f, "axcustom.dat", "ARDX14", kCustomRecordLength14);
         writeProgramFile(f, "XBNEW.EXE", 15);
         writeConfigFile(f, "k5config.dat", "VRXV15");
         writeConfigFile(f, "p8config.dat", "OLDPVX12");
         writeProgramFile(f, "trmain.exe", 15);
       },
       {{PROD_SYSCONFIG, STAT_CONVERT},
        {PROD_CASEMGMT, STAT_CONVERT},
        {PROD_BILLING, STAT_CONVERT},
        {PROD_LEDGER, STAT_CONVERTED},
        {PROD_PAYABLES, STAT_OTHERS_FIRST},
        {PROD_TRUST, STAT_NO_DATA}}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    folder(c.make);
    for (int p : kProducts) productStatus(p) = 99;
    ASSERT_EQ(initStats(), 1);
    for (int p : kProducts) {
      SCOPED_TRACE("product " + std::to_string(p));
      const auto it = c.expected.find(p);
      const int want = it != c.expected.end() ? it->second : STAT_NOT_INSTALLED;
      EXPECT_EQ(productStatus(p), want);
      if (p != PROD_SYSCONFIG) {
        const bool installed = want == 1 || want == 2 || want == 4 || want == 8 || want == 32;
        EXPECT_EQ(productInstalled(p), installed);
      }
    }
    // The catalogue read for the case-management status stays, with its id.
    if (fs::exists("vlo3lst.dat")) {
      ASSERT_NE(vlFileList(), nullptr);
      EXPECT_FALSE(vlFileList()->versionId().empty());
    } else {
      EXPECT_EQ(vlFileList(), nullptr);
    }
    // Detection never renames the user file.
    if (c.expected.count(PROD_SYSCONFIG) != 0 && c.expected.at(PROD_SYSCONFIG) != STAT_NO_DATA &&
        c.expected.at(PROD_SYSCONFIG) != STAT_OLD_PROGRAMS) {
      EXPECT_FALSE(fs::exists("vruser14.dat"));
    }
  }
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_TRUE(ui_.boxes.empty());
}

std::string bytesOf(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A case-management list whose id its reader does not take: the first page
// says why the product is not converted, a stopped run's marker does not
// make it converted, and the list stays as it is.
TEST_F(StatusTest, AnUnknownListIdIsToldAndNeverConverted) {
  folder([](const Folder& f) {
    writeCaseList(f, "VL14b");
    writeProgramFile(f, "VLNEW.EXE", 15);
  });
  const std::string before = bytesOf("vlo3lst.dat");
  ASSERT_TRUE(markProductBegun(PROD_CASEMGMT));
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_CASEMGMT), STAT_NEWER);
  EXPECT_EQ(productStatusSentence(PROD_CASEMGMT),
            " will not be converted. Its file list vlo3lst.dat has the version id \"VL14b\", which is neither a "
            "Version 14 nor a Version 15 id.");
  ASSERT_NE(vlFileList(), nullptr);
  EXPECT_FALSE(vlFileList()->isValid());
  EXPECT_FALSE(vlFileList()->updateVersion());
  setVLFileList(nullptr);
  EXPECT_EQ(bytesOf("vlo3lst.dat"), before);
  // The other products keep the plain sentence; a new detection forgets it.
  EXPECT_EQ(productStatusSentence(PROD_BILLING), statusSentence(productStatus(PROD_BILLING)));
  markProductEnded(PROD_CASEMGMT);
  folder([](const Folder& f) { writeCaseList(f, "VL14"); });
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatusSentence(PROD_CASEMGMT), statusSentence(productStatus(PROD_CASEMGMT)));
  EXPECT_TRUE(ui_.reports.empty());
}

// A settings file whose version id is cut short, has a changed byte or has
// a form no version uses is a damaged file, named by its file name; only an
// id of the version-15 form with a higher number is a later version.
TEST_F(StatusTest, ADamagedSettingsIdIsNamedNeverNewer) {
  struct IdCase {
    int product;
    const char* file;
    std::string bytes;
    bool damaged;
  };
  const std::string tail("\r\n1\r\n", 5);
  const std::vector<IdCase> cases = {
      {PROD_PAYABLES, "p8config.dat", std::string("OLD", 3), true},
      {PROD_PAYABLES, "p8config.dat", std::string("OLDPV", 5), true},
      {PROD_PAYABLES, "p8config.dat", "OLDPVY14" + tail, true},
      {PROD_LEDGER, "k5config.dat", "OLDKLE14" + tail, true},
      {PROD_LEDGER, "k5config.dat", "KLD2030" + tail, true},
      {PROD_LEDGER, "k5config.dat", "VRXW15" + tail, true},
      {PROD_TRUST, "f6config.dat", std::string("OLDF", 4), true},
      {PROD_TRUST, "f6config.dat", "OLDFDX1" + tail, true},
      {PROD_TRUST, "f6config.dat", "", true},
      // A version-15 id cut after its first digit: no later version.
      {PROD_TRUST, "f6config.dat", std::string("VRXV1", 5), true},
      {PROD_LEDGER, "k5config.dat", "VRXV1" + tail, true},
      {PROD_TRUST, "f6config.dat", "VRXV16" + tail, false},
      {PROD_LEDGER, "k5config.dat", "vrxv17" + tail, false},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " \"" + c.bytes + "\"");
    folder([&](const Folder& f) { v14::writeFile(f, c.file, c.bytes); });
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(c.product), STAT_NEWER);
    if (c.damaged)
      EXPECT_EQ(productStatusSentence(c.product),
                std::string(" will not be converted. Its settings file ") + c.file + " is empty or damaged.");
    else
      EXPECT_EQ(productStatusSentence(c.product), " data is for a version later than Version 15.");
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// A ledger client list the run could not walk (a count in k5client.idx
// that is no number or above the records k5client.dat holds, or a pipe at
// either name), or a delivered program file that is not a version-15 one:
// the product is told it will not be converted and why, and accounts
// payable, which works on the ledger's clients, waits with the ledger. Put
// right, the same folder is to be converted.
TEST_F(StatusTest, WhatTheRunCannotWalkOrPutInPlaceHoldsTheProductBack) {
  const std::string records(124 * 3, ' ');
  auto sound = [&](const Folder& f) {
    v14::writeConfigFile(f, "k5config.dat", "OLDKLD14");
    v14::writeConfigFile(f, "p8config.dat", "OLDPVX14");
    v14::writeProgramFile(f, "glmain.exe", 14);
    v14::writeProgramFile(f, "GLNEW.EXE", 15);
    v14::writeProgramFile(f, "apmain.exe", 14);
    v14::writeProgramFile(f, "APNEW.EXE", 15);
    v14::writeFile(f, "k5client.dat", records);
    v14::writeFile(f, "k5client.idx", "   3" + std::string(252, '\0'));
  };
  struct Case {
    const char* what;
    std::function<void()> damage;  // in the folder, after sound
    int ledger;
    std::string ledgerNote;
    std::string payablesNote;
  };
  const std::string listAdvice =
      "  Put the right client count into k5client.idx or restore k5client.dat and k5client.idx from your backup, "
      "and run the conversion again.";
  auto count = [](const char* text) {
    return [text] {
      std::string idx(256, '\0');
      idx.replace(0, 4, text);
      std::ofstream("k5client.idx", std::ios::binary | std::ios::trunc) << idx;
    };
  };
  auto pipeAt = [](const char* name) {
    return [name] {
      fs::remove(name);
      ASSERT_EQ(::mkfifo(name, 0600), 0);
    };
  };
  const std::string glProgram =
      "  Put the Version 15 GLNEW.EXE from the installation in its place and run the conversion again.";
  // A program file of a later version, made outside the folders.
  const Folder spare = Folder::make(root_.file("spare"), 3);
  v14::writeProgramFile(spare, "later.exe", 16, 2);
  const std::string missingAdvice =
      "  Restore k5client.dat and k5client.idx from your backup, and run the conversion again.";
  const std::vector<Case> cases = {
      {"count above the records", count("   4"), STAT_NEWER,
       " will not be converted. Its client list is damaged: The client count in k5client.idx (4) is more than the "
       "3 client(s) k5client.dat holds." + listAdvice,
       " will not be converted. Its KLD clients cannot be converted while the KLD client list is damaged: The "
       "client count in k5client.idx (4) is more than the 3 client(s) k5client.dat holds.  Once KLD is converted, "
       "run the conversion again."},
      {"count no number", count("  x3"), STAT_NEWER,
       " will not be converted. Its client list is damaged: The client count in k5client.idx (\"  x3\") is not a "
       "number." + listAdvice,
       ""},
      {"count negative", count("  -1"), STAT_NEWER,
       " will not be converted. Its client list is damaged: The client count in k5client.idx (\"  -1\") is not a "
       "number." + listAdvice,
       ""},
      {"a pipe at k5client.idx", pipeAt("k5client.idx"), STAT_NEWER,
       " will not be converted. Its client list is damaged: k5client.idx is not a file." + listAdvice, ""},
      {"a pipe at k5client.dat", pipeAt("k5client.dat"), STAT_NEWER,
       " will not be converted. Its client list is damaged: k5client.dat is not a file." + listAdvice, ""},
      {"count below the records (the step names the rest)", count("   2"), STAT_CONVERT, "", ""},
      // Without its list no client of the ledger, the data folder's own
      // included, would be walked.
      {"k5client.dat missing", [] { fs::remove("k5client.dat"); }, STAT_NEWER,
       " will not be converted. Its client list is damaged: k5client.dat is missing." + missingAdvice,
       " will not be converted. Its KLD clients cannot be converted while the KLD client list is damaged: "
       "k5client.dat is missing.  Once KLD is converted, run the conversion again."},
      {"k5client.dat and k5client.idx missing",
       [] {
         fs::remove("k5client.dat");
         fs::remove("k5client.idx");
       },
       STAT_NEWER, " will not be converted. Its client list is damaged: k5client.dat is missing." + missingAdvice,
       ""},
      {"a folder at k5client.dat",
       [] {
         fs::remove("k5client.dat");
         fs::create_directory("k5client.dat");
       },
       STAT_NEWER, " will not be converted. Its client list is damaged: k5client.dat is not a file." + listAdvice,
       ""},
      // Only the version the data is converted for replaces a program.
      {"version-16 GLNEW.EXE",
       [&] {
         fs::remove("GLNEW.EXE");
         fs::copy_file(spare.file("later.exe"), "GLNEW.EXE");
       },
       STAT_NO_V15,
       " will not be converted. Its program file GLNEW.EXE is a Version 16 program file, not the Version 15 one." +
           glProgram,
       " will not be converted. Its KLD clients cannot be converted while KLD is not. Its program file GLNEW.EXE "
       "is a Version 16 program file, not the Version 15 one." + glProgram},
      {"empty GLNEW.EXE", [] { std::ofstream("GLNEW.EXE", std::ios::trunc); }, STAT_NO_V15,
       " will not be converted. Its program file GLNEW.EXE is empty, not the Version 15 one." + glProgram,
       " will not be converted. Its KLD clients cannot be converted while KLD is not. Its program file GLNEW.EXE "
       "is empty, not the Version 15 one." + glProgram},
      {"a pipe at GLNEW.EXE", pipeAt("GLNEW.EXE"), STAT_NO_V15,
       " will not be converted. Its program file GLNEW.EXE is not a file, not the Version 15 one." + glProgram,
       ""},
      {"GLNEW.EXE without a version, version-15 glmain.exe",
       [] {
         fs::remove("glmain.exe");
         fs::rename("GLNEW.EXE", "glmain.exe");
         std::ofstream("GLNEW.EXE", std::ios::binary) << std::string(64, 'x');
       },
       STAT_NO_V15,
       " will not be converted. Its program file GLNEW.EXE carries no version information, not the Version 15 "
       "one." + glProgram,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder(sound);
    c.damage();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(PROD_LEDGER), c.ledger);
    if (!c.ledgerNote.empty()) EXPECT_EQ(productStatusNote(PROD_LEDGER), c.ledgerNote);
    if (c.ledger == STAT_CONVERT) {
      EXPECT_EQ(productStatus(PROD_PAYABLES), STAT_CONVERT);
      continue;
    }
    EXPECT_EQ(productStatus(PROD_PAYABLES), STAT_OTHERS_FIRST);
    if (!c.payablesNote.empty()) EXPECT_EQ(productStatusNote(PROD_PAYABLES), c.payablesNote);
    // Put right: both are to be converted.
    folder(sound);
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(PROD_LEDGER), STAT_CONVERT);
    EXPECT_EQ(productStatus(PROD_PAYABLES), STAT_CONVERT);
    EXPECT_EQ(productStatusNote(PROD_LEDGER), "");
  }
  EXPECT_TRUE(ui_.reports.empty());
}

// Billing integrated with a ledger client reads that client's journal
// through the ledger's client list: while the list is missing billing waits
// with the ledger; not integrated, it converts.
TEST_F(StatusTest, BillingIntegratedWithALedgerClientWaitsForTheLedgersList) {
  registerXBConversion();
  for (const bool integrated : {true, false}) {
    SCOPED_TRACE(integrated ? "integrated" : "not integrated");
    folder([&](const Folder& f) {
      v14::writeConfigFile(f, "k5config.dat", "OLDKLD14");
      v14::writeProgramFile(f, "glmain.exe", 14);
      v14::writeProgramFile(f, "GLNEW.EXE", 15);
      v14::writeProgramFile(f, "xbmain.exe", 14);
      v14::writeProgramFile(f, "XBNEW.EXE", 15);
      v14::BillingOptions options;
      options.kldIntegration = integrated;
      v14::writeFile(f, "axcustom.dat", v14::billingSettingsBytes(options));
    });
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(PROD_LEDGER), STAT_NEWER);
    EXPECT_EQ(productStatus(PROD_BILLING), integrated ? STAT_OTHERS_FIRST : STAT_CONVERT);
    if (integrated)
      EXPECT_EQ(productStatusNote(PROD_BILLING),
                " will not be converted. It is integrated with a KLD client, whose data cannot be found while the KLD "
                "client list is damaged: k5client.dat is missing.  Once the KLD client list is put right, run the "
                "conversion again.");
  }
  clearConvProducts();
}

// A small "vrxuser.dat" is moved into the holding folder; a large one stays.
TEST_F(StatusTest, OldestUserFileIsMovedOnlyWhenSmall) {
  folder([](const Folder& f) { v14::writeFile(f, "vrxuser.dat", std::string(10, 'u')); });
  ASSERT_EQ(initStats(), 1);
  EXPECT_FALSE(fs::exists("vrxuser.dat"));
  EXPECT_TRUE(fs::exists("VRV14OLD/vrxuser.dat"));
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_NOT_INSTALLED);

  folder([](const Folder& f) { v14::writeFile(f, "vrxuser.dat", std::string(11, 'u')); });
  ASSERT_EQ(initStats(), 1);
  EXPECT_TRUE(fs::exists("vrxuser.dat"));
  EXPECT_FALSE(fs::exists("VRV14OLD"));
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_OTHERS_FIRST);
}

// The detection reads the user file under its own name: a crash can never
// leave it under another one. An unreadable one stops the detection with the
// message, before any product is looked at.
TEST_F(StatusTest, UnreadableUserFileStopsWithTheMessage) {
  folder([](const Folder& f) {
    v14::writeFile(f, "vruser.dat", std::string(700, 'x'));
    v14::writeFile(f, "vruser.idx", std::string(700, 'y'));
    v14::writeConfigFile(f, "axcustom.dat", "ARDX14", kCustomRecordLength14);
  });
  productStatus(PROD_BILLING) = 99;
  ui_.answerBox(IDOK);
  EXPECT_EQ(initStats(), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  const std::string text = ui_.boxes[0].text;
  EXPECT_EQ(text.rfind("Error opening vruser14.dat (", 0), 0u) << text;
  EXPECT_NE(text.find("). The conversion can't proceed."), std::string::npos) << text;
  EXPECT_NE(text, "Error opening vruser14.dat (0). The conversion can't proceed.");
  EXPECT_EQ(ui_.boxes[0].kind, 0);
  EXPECT_EQ(productStatus(PROD_BILLING), 0);  // reset, not evaluated
  EXPECT_TRUE(fs::exists("vruser.dat"));
  EXPECT_TRUE(fs::exists("vruser.idx"));
  EXPECT_FALSE(fs::exists("vruser14.dat"));
  EXPECT_TRUE(ui_.reports.empty());
}

// A user file the account may not open says why and what to do, in the
// same plain box.
TEST_F(StatusTest, AUserFileTheAccountMayNotOpenSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  const Folder f = folder([](const Folder& f) {
    v14::writeFile(f, "vruser.dat", std::string(700, 'x'));
    v14::writeFile(f, "vruser.idx", std::string(700, 'y'));
  });
  for (const char* name : {"vruser.dat", "vruser.idx"}) ASSERT_EQ(::chmod(name, 0), 0);
  ASSERT_EQ(::chown(f.path().c_str(), 65534, 65534), 0);
  const int failed = runAsNobody([&] {
    ui_.answerBox(IDOK);
    if (initStats() != 0) return 1;
    if (ui_.boxes.size() != 1 || !ui_.reports.empty()) return 2;
    const std::string& text = ui_.boxes[0].text;
    std::fprintf(stderr, "%s\n", text.c_str());
    if (text.rfind("Error opening vruser14.dat (", 0) != 0) return 3;
    if (text.find("Your user account may not read and change the user file vruser.dat") == std::string::npos)
      return 4;
    if (text.find("Have your System Administrator give your user account that permission") == std::string::npos)
      return 5;
    return ui_.boxes[0].kind == 0 ? 0 : 6;
  });
  EXPECT_EQ(failed, 0);
}

// Where the system has no /proc mounted (a container started without it)
// the engine cannot open its index files: the box says so, not only the
// engine's number.
TEST_F(StatusTest, WithoutProcTheUserFileBoxSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a mount namespace of its own: run as root";
  folder([](const Folder& f) { writeUserFile(f, "VRXV14", 1999); });
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
      _exit(90);
    ui_.answerBox(IDOK);
    if (initStats() != 0) _exit(1);
    if (ui_.boxes.size() != 1 || !ui_.reports.empty()) _exit(2);
    const std::string& text = ui_.boxes[0].text;
    std::fprintf(stderr, "%s\n", text.c_str());
    if (text.rfind("Error opening vruser14.dat (", 0) != 0) _exit(3);
    if (text.find("(/proc) is not mounted here") == std::string::npos) _exit(4);
    _exit(0);
  }
  const int code = waitExitWithin(child);
  if (code == 90)
    VR_CANNOT_RUN("no mount namespace of its own here (unshare, or unmounting /proc in it, failed)");
  EXPECT_EQ(code, 0);
}

// The user file is read under its own name. A file already under the
// version-14 name (a copy kept from an earlier run) is neither the user
// file nor touched: renaming the user file over it for the detection would
// lose it.
TEST_F(StatusTest, UserFileIsReadUnderItsOwnName) {
  const auto writeV14Copy = [](const Folder& f) {
    UserFileDefObj layout;
    v14::CtFileRecipe recipe;
    recipe.name = "vruser14";
    recipe.layout = &layout;
    recipe.records = 5;
    recipe.seed = 99;
    recipe.resources.push_back({kUserVersionRes, 1, userVersionBytes("VRXV14", 1999)});
    v14::writeCtFile(f, recipe);
    v14::writeProgramFile(f, "scmain.exe", 15);
  };
  folder(writeV14Copy);
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_NO_DATA);

  folder([&](const Folder& f) {
    writeV14Copy(f);
    writeUserFile(f, "VRXV15", 1999, "15, 1, 5, 0661");
  });
  const auto bytes = [](const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string copyDat = bytes("vruser14.dat");
  const std::string copyIdx = bytes("vruser14.idx");
  const std::string userDat = bytes("vruser.dat");
  ASSERT_FALSE(copyDat.empty());
  ASSERT_NE(copyDat, userDat);
  ASSERT_EQ(initStats(), 1);
  EXPECT_EQ(productStatus(PROD_SYSCONFIG), STAT_CONVERTED);
  EXPECT_EQ(bytes("vruser14.dat"), copyDat);
  EXPECT_EQ(bytes("vruser14.idx"), copyIdx);
  EXPECT_EQ(bytes("vruser.dat"), userDat);
}

// A product the run marker names is converted again whatever its id says,
// when its version-15 program is there; without one it says so. A product
// without data is not made one by the marker.
TEST_F(StatusTest, RunMarkerOverridesTheId) {
  const struct {
    const char* what;
    std::function<void(const Folder&)> make;
    int product;
    int withoutMarker;
    int withMarker;
  } cases[] = {
      {"billing stamped converted, version-15 program",
       [](const Folder& f) {
         v14::writeConfigFile(f, "axcustom.dat", "VRXV15");
         v14::writeProgramFile(f, "xbmain.exe", 15);
       },
       PROD_BILLING, STAT_CONVERTED, STAT_CONVERT},
      {"billing stamped converted, no version-15 program",
       [](const Folder& f) {
         v14::writeConfigFile(f, "axcustom.dat", "VRXV15");
         v14::writeProgramFile(f, "xbmain.exe", 14);
       },
       PROD_BILLING, STAT_CONVERTED, STAT_NO_V15},
      {"ledger still version 14",
       [](const Folder& f) {
         v14::writeConfigFile(f, "k5config.dat", "OLDKLD14");
         v14::writeFile(f, "k5client.dat", std::string(124, ' '));
         v14::writeFile(f, "k5client.idx", "   1" + std::string(252, '\0'));
         v14::writeProgramFile(f, "GLNEW.EXE", 15);
       },
       PROD_LEDGER, STAT_CONVERT, STAT_CONVERT},
      {"case-management list stamped",
       [](const Folder& f) {
         writeCaseList(f, "VRXV15A");
         v14::writeProgramFile(f, "VLNEW.EXE", 15);
       },
       PROD_CASEMGMT, STAT_CONVERTED, STAT_CONVERT},
      {"user file stamped",
       [](const Folder& f) {
         writeUserFile(f, "VRXV15", 1999, "15, 1, 5, 0661");
         v14::writeProgramFile(f, "scmain.exe", 15);
       },
       PROD_SYSCONFIG, STAT_CONVERTED, STAT_CONVERT},
      {"no trust data", [](const Folder& f) { v14::writeProgramFile(f, "trmain.exe", 15); }, PROD_TRUST,
       STAT_NO_DATA, STAT_NO_DATA},
      {"nothing installed", nullptr, PROD_PAYABLES, STAT_NOT_INSTALLED, STAT_NOT_INSTALLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder(c.make);
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(c.product), c.withoutMarker);
    // Another product's mark changes nothing.
    ASSERT_TRUE(markProductBegun(c.product == PROD_BILLING ? PROD_LEDGER : PROD_BILLING));
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(c.product), c.withoutMarker);
    ASSERT_TRUE(markProductBegun(c.product));
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(c.product), c.withMarker);
    ASSERT_TRUE(markProductEnded(c.product));
    ASSERT_EQ(initStats(), 1);
    EXPECT_EQ(productStatus(c.product), c.withoutMarker);
  }
}

TEST_F(StatusTest, OlderIds) {
  const struct {
    int code;
    const char* id;
    bool older;
  } cases[] = {
      {PROD_BILLING, "ARDX9", true},      {PROD_BILLING, "ardx10", true},   {PROD_BILLING, "ARDX12 rest", true},
      {PROD_BILLING, "ARDX1", false},     {PROD_BILLING, "ARDX14", false},  {PROD_BILLING, "", false},
      {PROD_CASEMGMT, "VL310", true},     {PROD_CASEMGMT, "vl10B", true},   {PROD_CASEMGMT, "VL10e", false},
      {PROD_CASEMGMT, "VL11", true},      {PROD_CASEMGMT, "VL14", false},   {PROD_LEDGER, "OLDKLD11", true},
      {PROD_LEDGER, "OLDKLD10", false},   {PROD_TRUST, "oldfdx10", true},   {PROD_TRUST, "OLDFDX14", false},
      {PROD_PAYABLES, "OLDPVX12", true},  {PROD_PAYABLES, "OLDPVX10", false}, {PROD_PAYABLES, "ARDX9", false},
      {PROD_SYSCONFIG, "ARDX9", false},   {3, "OLDKLD11", false},           {7, "VL11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.id);
    EXPECT_EQ(isOldData(c.code, c.id), c.older);
  }
}

TEST_F(StatusTest, OldFilesAndGuards) {
  folder([](const Folder& f) { v14::writeFile(f, "k4config.dta", "x"); });
  EXPECT_FALSE(hasOldFiles({}));
  EXPECT_FALSE(hasOldFiles({"", "none.dta"}));
  EXPECT_TRUE(hasOldFiles({"none.dta", "k4config.dta"}));
  EXPECT_TRUE(hasOldFiles({"K4CONFIG.DTA"}));

  // Missing arguments and unknown codes leave the status as it was.
  int status = 77;
  setSystemStats(PROD_LEDGER, &status, "k5config.dat", "glmain.exe", "GLNEW.EXE", "OLDKLD14", "VRXV15");
  EXPECT_EQ(status, STAT_OTHERS_FIRST);
  const struct {
    int code;
    const char* names[5];
  } refused[] = {
      {PROD_LEDGER, {"", "glmain.exe", "GLNEW.EXE", "OLDKLD14", "VRXV15"}},
      {PROD_LEDGER, {"k5config.dat", "", "GLNEW.EXE", "OLDKLD14", "VRXV15"}},
      {PROD_LEDGER, {"k5config.dat", "glmain.exe", "", "OLDKLD14", "VRXV15"}},
      {PROD_LEDGER, {"k5config.dat", "glmain.exe", "GLNEW.EXE", "", "VRXV15"}},
      {PROD_LEDGER, {"k5config.dat", "glmain.exe", "GLNEW.EXE", "OLDKLD14", ""}},
      {3, {"k5config.dat", "glmain.exe", "GLNEW.EXE", "OLDKLD14", "VRXV15"}},
      {0, {"k5config.dat", "glmain.exe", "GLNEW.EXE", "OLDKLD14", "VRXV15"}},
  };
  for (const auto& r : refused) {
    status = 77;
    setSystemStats(r.code, &status, r.names[0], r.names[1], r.names[2], r.names[3], r.names[4]);
    EXPECT_EQ(status, 77);
  }
  setSystemStats(PROD_LEDGER, nullptr, "k5config.dat", "glmain.exe", "GLNEW.EXE", "OLDKLD14", "VRXV15");
}

}  // namespace
}  // namespace vr::test
