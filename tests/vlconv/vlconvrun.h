// The case-management step's test fixture on folders of the version-14
// writer: the sample written, the step run as the run calls it, and every
// record read back against what the writer stored (vlconvrun_test.cpp,
// vlconvkill_test.cpp).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../conversion/convtest.h"
#include "core/vrworkrecord.h"
#include "conversion/axconv/xbconv.h"
#include "billing/xbapcost.h"
#include "conversion/vlconv/vlconv.h"
#include "conversion/vlconv/vlconvdefs.h"
#include "casemgmt/vlconchk.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vlsettings.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "core/vrfileutil.h"
#include "data/vrfldtext.h"
#include "data/vridxidx.h"
#include "platform/vrpath.h"
#include "support/faultio.h"
#include "support/killrun.h"
#include "support/v14/v14billing.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14sysconfig.h"
#include "support/v14/v14data.h"
#include "conversion/scconv/vrscconv.h"
#include "sysconfig/vremxref.h"


namespace vr::test {
namespace {

namespace fs = std::filesystem;

// Every record in physical order: field texts, "#seq" and "#flags".
inline std::vector<Record> recordsOf(const std::string& name) {
  std::vector<Record> out;
  eachStoredRecord(name, [&](FileDefObj& d, CtRecObj& rec) {
    Record r;
    for (int i = 1; i <= d.getFldCount(); ++i) {
      FldDefObj* fd = d.getFldPhy(i);
      BaseFldObj* o = rec.fldObj(i);
      if (fd != nullptr && o != nullptr && !fd->isVirtual()) r[fd->name] = o->cvtToStr();
    }
    r["#seq"] = std::to_string(rec.seqNo());
    r["#flags"] = d.hdrFlag(HDR_EXTENDED) ? std::to_string(rec.hdrFlags() & 3) : "short";
    out.push_back(r);
  });
  return out;
}

// Every record's fixed fields as stored bytes, with each field's type and
// length.
struct RawField {
  int32_t type;
  int32_t length;
  std::string bytes;
  bool operator==(const RawField&) const = default;
};
inline std::vector<std::map<std::string, RawField>> rawFields(const std::string& name) {
  std::vector<std::map<std::string, RawField>> out;
  eachStoredRecord(name, [&](FileDefObj& d, CtRecObj& rec) {
    std::map<std::string, RawField> r;
    for (int i = 1; i <= d.getFldCount(); ++i) {
      const FldDefObj* fd = d.getFldPhy(i);
      if (fd == nullptr || fd->isVirtual() || fd->isVariableLength()) continue;
      r[fd->name] = {fd->type, fd->length, storedBytes(d, rec, fd->name)};
    }
    out.push_back(r);
  });
  return out;
}

// The stored definition of a file (a copy).
inline std::unique_ptr<FileDefObj> storedDef(const std::string& name) {
  auto f = openStored(name);
  auto d = std::make_unique<FileDefObj>();
  if (f->isOpen()) *d = *f->definition();
  return d;
}

inline std::map<std::string, int32_t> indexKeys(const std::string& path) {
  std::map<std::string, int32_t> keys;
  StoreIndexFileObj idx;
  idx.setPath(path);
  idx.openFile(true);
  if (!idx.isOpen()) return keys;
  uint8_t key[StoreIndexFileObj::kKeyLength] = {};
  int32_t value = 0;
  if (!idx.getStartIndex(key, &value)) return keys;
  do {
    keys[std::string(reinterpret_cast<char*>(key), sizeof key)] = value;
  } while (static_cast<bool>(idx.getNextIndex(key, &value)));
  return keys;
}

int32_t marksOf(int n) { return (n % 4 == 0 ? 1 : 0) | (n % 5 == 0 ? 2 : 0); }

// The name part of each of the writer's document paths, by hand.
inline const std::map<std::string, std::string>& docNames() {
  static const std::map<std::string, std::string> m = {
      {"F:\\DOCS\\LETTER.DOC", "LETTER.DOC"},
      {"docs/sub/brief.txt", "brief.txt"},
      {"C:NOTE.DOC", "NOTE.DOC"},
      {"\\\\server\\share\\deed.doc", "deed.doc"},
      {"plain.doc", "plain.doc"},
      {"", ""},
      {"D:\\A\\B\\a-name-longer-than-the-thirty-two-bytes-kept.docx", "a-name-longer-than-the-thirty-t"}};
  return m;
}

class VLConvRunTest : public ConvTest {
 protected:
  void SetUp() override {
    ConvTest::SetUp();
    resetGlobals();
  }
  void TearDown() override {
    resetGlobals();
    clearConvProducts();
    ConvTest::TearDown();
  }
  static void resetGlobals() {
    delete convEmailXRefFile;
    convEmailXRefFile = nullptr;
    rebuildEmailXRef = false;
    emailXRefSeqNo = kFirstEmailXRefSeqNo;
    setVLFileList(nullptr);
    vlSearchUpdateTypes() = VLSearchUpdateTypes();
    vlSearchDisabled() = false;
  }

  // Writes the sample into "v14" and makes it the working folder.
  void writeSample(const v14::VLSampleOptions& options = v14::VLSampleOptions()) {
    options_ = options;
    const v14::Folder folder = v14::Folder::make(data_.file("v14"), 31);
    const fs::path caller = fs::current_path();
    const bool callerHadLock = fs::exists(caller / "vrxlock.dat");
    v14::writeCaseMgmtFiles(folder, options);
    EXPECT_EQ(fs::exists(caller / "vrxlock.dat"), callerHadLock)
        << "the writer took the shared lock file outside the folder it wrote";
    fs::current_path(folder.path());
    // Conflict-of-interest indexes the clean-up removes.
    fs::create_directories("VLSYSTEM");
    for (const char* f : {"VLSYSTEM/COIMAIN.IDX", "VLSYSTEM/COIPHON.IDX"}) std::ofstream(f) << "coi";
    for (const v14::VLSampleFile& f : v14::caseMgmtSampleFiles(options)) {
      old_[lowered(f.recipe.name)] = recordsOf(f.recipe.name);
      oldRaw_[lowered(f.recipe.name)] = rawFields(f.recipe.name);
    }
  }

  // The System Configuration step's part of a rebuild: the file made anew
  // with three user entries, numbered from 4.
  void startRebuild() {
    fs::remove("vremxref.dat");
    fs::remove("vremxref.idx");
    rebuildEmailXRef = true;
    convEmailXRefFile = new EmailXRefFileObj(kConvNewOpen);
    ASSERT_TRUE(convEmailXRefFile->opened());
    for (int i = 0; i < 3; ++i) {
      EmailXRefRecObj& r = *convEmailXRefFile->xrefRec();
      r.initializeRecord();
      r.key("USER" + std::to_string(i));
      r.emailAddress("user" + std::to_string(i) + "@firm.com");
      r.fldRef("AOP_Name").setFromStr("VLSYSTEM");
      r.fldRef("AOP_File_Name").setFromStr("VRUSER");
      r.seqNo(emailXRefSeqNo++);
      ASSERT_EQ(convEmailXRefFile->addRecordPF(), 1);
    }
    ASSERT_TRUE(markProductBegun(kEmailXRefRebuildMark));
  }

  static std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // The step as the run calls it, with the status detection's file list.
  std::vector<std::string> runStep(std::vector<std::string>* files = nullptr) {
    setVLFileList(std::make_unique<VLFileListObj>());
    productStatus(PROD_CASEMGMT) = STAT_CONVERT;
    registerVLConversion();
    {
      ConvLog log;
      setConvLog(&log);
      EXPECT_TRUE(runProductStep(PROD_CASEMGMT, files, &log));
      setConvLog(nullptr);
      messages_ = log.messageCount();
    }
    return logLines(kConvLogName);
  }

  // Everything the step may change, as texts.
  std::map<std::string, std::vector<Record>> snapshot() {
    std::map<std::string, std::vector<Record>> s;
    for (const v14::VLSampleFile& f : v14::caseMgmtSampleFiles(options_)) s[f.recipe.name] = recordsOf(f.recipe.name);
    s["vremxref"] = recordsOf("vremxref");
    return s;
  }

  // Every record of every file of the sample read back against the
  // version-14 records.
  void expectEveryRecordCarried();
  // The step on the sample with the list's id replaced by id.
  void expectListNotTaken(const std::string& id);

  v14::VLSampleOptions options_;
  std::map<std::string, std::vector<Record>> old_;
  std::map<std::string, std::vector<std::map<std::string, RawField>>> oldRaw_;
};

inline std::string field(const Record& r, const std::string& name) {
  auto it = r.find(name);
  return it == r.end() ? "<none>" : it->second;
}

// The name a field of the firm's carries after the merge: the ones whose
// names version-15 built-in fields took are numbered on.
inline std::string nameAfter(const std::string& file, const std::string& name) {
  if (file == "VLSYSTEM\\VLCLIENT" && (name == "QBListID" || name == v14::kVLSampleFirmCaseField)) return name + "_1";
  if (file == "VLSYSTEM\\VLDOCMGT" && name == v14::kVLSampleFirmDocField) return name + "_1";
  return name;
}

inline void VLConvRunTest::expectEveryRecordCarried() {
  // Every listed file, the archive, import and cross-reference files: same
  // records, same sequence numbers, each field's value under its name.
  for (const v14::VLSampleFile& f : v14::caseMgmtSampleFiles(options_)) {
    SCOPED_TRACE(f.recipe.name);
    const std::vector<Record>& before = old_.at(lowered(f.recipe.name));
    const std::vector<Record> after = recordsOf(f.recipe.name);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(static_cast<int>(before.size()), f.recipe.records);
    EXPECT_EQ(storedVersion(f.recipe.name), kDefVersion);
    for (size_t i = 0; i < before.size(); ++i) {
      const Record& o = before[i];
      const Record& n = after[i];
      const int number = static_cast<int>(i + 1);
      EXPECT_EQ(field(n, "#seq"), field(o, "#seq"));
      for (const auto& [name, value] : o) {
        if (name == "#flags" || (f.recipe.name == "VLSYSTEM\\VLXREF" && name == "Field_No")) continue;
        EXPECT_EQ(field(n, nameAfter(f.recipe.name, name)), value) << "record " << number << " field " << name;
      }
      if (f.area == 0 && (f.file == 0 || f.file == 2 || f.file == 3)) {
        EXPECT_EQ(field(n, "#flags"), std::to_string(marksOf(number))) << number;
      }
      if (f.recipe.name == "PI\\PICASE") {
        // The old file had the short header: the marks come from the case.
        EXPECT_EQ(field(o, "#flags"), "short");
        EXPECT_EQ(field(n, "#flags"), std::to_string(marksOf(number))) << number;
      }
      if (f.recipe.name == "VLSYSTEM\\VLCAL") {
        EXPECT_EQ(field(n, "CLActive"), field(o, "CLMisc").empty() ? "N" : "Y") << number;
      }
      if (f.recipe.name == "VLSYSTEM\\VLDOCMGT") {
        EXPECT_EQ(field(n, "Coded_Name_Only"), docNames().at(field(o, "Coded_Doc"))) << number;
        EXPECT_EQ(field(n, "Assemb_Name_Only"), docNames().at(field(o, "Assemb_Doc"))) << number;
        // The firm's wider field of that name keeps its whole text.
        EXPECT_EQ(field(n, "Coded_Name_Only_1"), v14::vlSampleFirmDocValue(number)) << number;
      }
      if (f.recipe.name == "VLSYSTEM\\VLCLIENT") {
        EXPECT_EQ(field(n, "QBListID"), "");
        // The firm's text went to its new name; the built-in Boolean that
        // took the old one starts as in a new record.
        EXPECT_EQ(field(n, "AX_Integration_1"), v14::vlSampleFirmCaseValue(number)) << number;
        EXPECT_EQ(field(n, "AX_Integration"), "N") << number;
        if (number == 1) {
          EXPECT_EQ(field(n, "Comments"), "");
        }
        if (number == 2) {
          EXPECT_EQ(field(n, "Comments"), v14::vlSampleLongComment());
        }
      }
    }
  }

  // Fixed fields of the same type and length are carried bit for bit
  // (amounts, dates, times to the millisecond, stored durations).
  for (const v14::VLSampleFile& f : v14::caseMgmtSampleFiles(options_)) {
    SCOPED_TRACE(f.recipe.name);
    const auto& before = oldRaw_.at(lowered(f.recipe.name));
    const auto after = rawFields(f.recipe.name);
    ASSERT_EQ(after.size(), before.size());
    int compared = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      for (const auto& [name, value] : before[i]) {
        if (f.recipe.name == "VLSYSTEM\\VLXREF" && name == "Field_No") continue;
        auto it = after[i].find(nameAfter(f.recipe.name, name));
        // A field now variable-length was compared as text above.
        if (it == after[i].end() || it->second.type != value.type || it->second.length != value.length) continue;
        EXPECT_EQ(it->second.bytes, value.bytes) << "record " << i + 1 << " field " << name;
        ++compared;
      }
    }
    EXPECT_GT(compared, 0);
  }
}

// The e-mail cross-reference entries of the file, by sequence number.
inline std::map<int, Record> xrefBySeq() {
  std::map<int, Record> m;
  for (const Record& r : recordsOf("vremxref")) m[std::stoi(r.at("#seq"))] = r;
  return m;
}

}  // namespace
}  // namespace vr::test
