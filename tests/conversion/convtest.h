// Shared set-up of the conversion engine tests: a fresh data folder as the
// working folder with the single-user engine open, small layouts built from
// a field list, old files written as earlier versions left them (definition
// unstamped or stamped, transaction mark on or off, resources, a serial
// counter), a test manager over a list of layout pairs, and readers of what
// a file holds afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversion/vrconvfile.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrholding.h"
#include "conversion/vrconvprogress.h"
#include "conversion/vrconvproducts.h"
#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "core/vrdbhooks.h"
#include "data/vrfiledef.h"
#include "data/vrgenfile.h"
#include "platform/vrui.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"
#include "support/testengine.h"

namespace vr::test {

struct FieldPlan {
  std::string name;
  int32_t type;
  int32_t length = 0;
  int32_t decimals = 0;
};
struct IndexPlan {
  bool dups;
  std::vector<std::string> segments;
};
struct LayoutPlan {
  std::vector<FieldPlan> fields;
  std::vector<IndexPlan> indexes;
  bool extended = false;
  bool transaction = true;
  std::string description = "Test File";
};

class PlanLayout : public FileDefObj {
 public:
  explicit PlanLayout(LayoutPlan recipe) : plan_(std::move(recipe)) {
    setHdrFlag(HDR_EXTENDED, plan_.extended);
    setHdrFlag(HDR_TRANSACTION, plan_.transaction);
    setDescription(plan_.description);
  }
  void addFieldsIndexes() override {
    for (const FieldPlan& s : plan_.fields) {
      FldDefObj f;
      f.name = s.name;
      f.type = s.type;
      f.length = s.length;
      f.decimals = s.decimals;
      addNewField(f, -1, 0);
    }
    for (const IndexPlan& x : plan_.indexes) {
      addNewIndex(x.dups ? 1 : 0, nullptr);
      for (const std::string& seg : x.segments) addNewIndexSegment(seg.c_str(), 0, 0);
    }
  }

 private:
  LayoutPlan plan_;
};

// A file object over a given definition with its own record.
class PlanFile : public CtFileObj {
 public:
  PlanFile(FileDefObj* def, const std::string& name, int flags = 0) {
    fileDef = def;
    opened = openFile(name.c_str(), flags);
    if (opened) recObj = new CtRecObj(def);
  }
  ~PlanFile() override { delete recObj; }
  bool opened = false;
};

using Record = std::map<std::string, std::string>;  // field name -> text; "#seq" the sequence number
using Fill = std::function<void(CtRecObj& rec, int n)>;

struct OldFilePlan {
  std::string name;
  LayoutPlan layout;
  int records = 0;
  Fill fill;
  bool stamped = false;  // the definition as version 15 stores it
  bool tpMark = true;    // byte 99's transaction mark
  int32_t serialCounter = -1;
  std::vector<std::pair<uint32_t, std::string>> resources;
  std::string version = "";  // unstamped: the version text stored (an earlier version's; none by default)
};

// Writes an old file pair in the working folder.
inline void writeOldFile(const OldFilePlan& s) {
  PlanLayout def(s.layout);
  def.staticFileInit();
  PlanFile f(&def, s.name, CTF_EXCLUSIVE);
  ASSERT_TRUE(f.opened) << s.name;
  for (int n = 1; n <= s.records; ++n) {
    f.record()->initializeRecord();
    if (s.fill) s.fill(*f.record(), n);
    ASSERT_EQ(f.addRecordPF(), 1) << s.name << " record " << n;
  }
  for (const auto& [type, bytes] : s.resources) {
    f.setResBufferSize(static_cast<int>(bytes.size()));
    int len = 0;
    std::memcpy(f.getResBuffer(&len), bytes.data(), bytes.size());
    ASSERT_EQ(f.updateResRec(type, 1), 1);
  }
  if (s.serialCounter >= 0) {
    ASSERT_TRUE(f.setSerialCounter(s.serialCounter));
  }
  if (!s.tpMark && s.layout.transaction) f.setTransProcMode(2, 0);
  if (!s.stamped) {
    def.setVersion(s.version);
    ASSERT_TRUE(def.writeDefToFile(f));
  }
  f.flush();
}

// A generic file object over the definition stored in the file.
inline std::unique_ptr<GenericCtFileObj> openStored(const std::string& name) {
  GenericFileDefMap& map = GenericFileDefMap::instance();
  auto fresh = std::make_unique<GenericFileDefObj>();
  if (map.find(name) != nullptr) {
    map.replace(name, std::move(fresh));
  } else {
    map.add(name, std::move(fresh));
  }
  auto f = std::make_unique<GenericCtFileObj>(name.c_str(), nullptr, CTF_QUIET);
  if (f->isOpen()) f->recObj = new CtRecObj(f->definition());
  return f;
}

// Calls each with every record of the file in physical order, read by the
// definition the file stores; false when the file does not open.
inline bool eachStoredRecord(const std::string& name, const std::function<void(FileDefObj&, CtRecObj&)>& each) {
  auto f = openStored(name);
  if (!f->isOpen()) return false;
  f->setIndex(-1);
  f->setAlwaysValid(1);
  f->clearRecord();
  while (f->stepRecord(CT_NEXT) == 1) each(*f->definition(), *f->record());
  return true;
}

// A fixed field's stored bytes.
inline std::string storedBytes(FileDefObj& d, CtRecObj& rec, const std::string& field) {
  return std::string(reinterpret_cast<const char*>(rec.buffer() + d.getFldOffset(field)),
                     static_cast<size_t>(d.getFldLen(field)));
}

// Every record of the file in physical order, by the stored definition.
inline std::vector<Record> readRecords(const std::string& name) {
  std::vector<Record> out;
  eachStoredRecord(name, [&](FileDefObj& d, CtRecObj& rec) {
    Record r;
    for (int i = 1; i <= d.getFldCount(); ++i) {
      FldDefObj* fd = d.getFldPhy(i);
      BaseFldObj* o = rec.fldObj(i);
      if (fd != nullptr && o != nullptr) r[fd->name] = o->cvtToStr();
    }
    r["#seq"] = std::to_string(rec.seqNo());
    out.push_back(r);
  });
  return out;
}

// field name -> the fixed bytes, or the text of a variable-length field;
// "#seq" the sequence number.
using RawRecord = std::map<std::string, std::string>;

// Every record of the file by the stored definition, in sequence-number
// order: a file copied record by record is read in key order, so its
// physical order need not be the old one.
inline std::vector<RawRecord> rawRecords(const std::string& name) {
  std::map<int32_t, RawRecord> bySeq;
  eachStoredRecord(name, [&](FileDefObj& d, CtRecObj& rec) {
    RawRecord r;
    for (int i = 1; i <= d.getFldCount(); ++i) {
      FldDefObj* fd = d.getFldPhy(i);
      r[fd->name] = fd->isVariableLength() ? std::string(rec.fldRef(fd->name.c_str()).cvtToStr())
                                           : storedBytes(d, rec, fd->name);
    }
    const int32_t seq = rec.seqNo();
    r["#seq"] = std::to_string(seq);
    EXPECT_TRUE(bySeq.emplace(seq, std::move(r)).second) << name << ": sequence number " << seq << " twice";
  });
  std::vector<RawRecord> out;
  for (auto& [seq, r] : bySeq) out.push_back(std::move(r));
  return out;
}

// Stamps the pair's stored definition as the conversion does (a file
// converted before), its layout and records left as they are.
inline void stampAsConverted(const std::string& name) {
  GenericCtFileObj file(name.c_str(), nullptr, CTF_EXCLUSIVE | CTF_QUIET);
  ASSERT_TRUE(file.isOpen()) << name;
  file.definition()->setVersion(kDefVersion);
  ASSERT_TRUE(file.definition()->writeDefToFile(file)) << name;
}

// The data files of the pairs in list (".dat" names) present under root,
// in any folder, stamped as converted (stampAsConverted).
inline void stampEachAsConverted(const std::filesystem::path& root, const std::vector<std::string>& list) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string leaf = e.path().filename().string();
    bool listed = false;
    for (const std::string& name : list) listed = listed || strcasecmp(name.c_str(), leaf.c_str()) == 0;
    if (!listed || leaf.size() < 4 || strcasecmp(leaf.c_str() + leaf.size() - 4, ".dat") != 0) continue;
    stampAsConverted(std::filesystem::relative(e.path(), root).replace_extension().generic_string());
  }
}

inline std::string storedVersion(const std::string& name) {
  auto f = openStored(name);
  return f->isOpen() ? f->definition()->getVersion() : "<not open>";
}

inline std::string fileBytes(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> logLines(const std::string& native) {
  std::vector<std::string> lines;
  std::istringstream in(fileBytes(native));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines of a log from a product's header line ("KLD Conversion") on.
inline std::vector<std::string> logSection(const std::vector<std::string>& lines, const std::string& header) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines) {
    if (l == header) in = true;
    if (in) out.push_back(l);
  }
  return out;
}

// One product's step (registered by registerStep first) with a log of its
// own; the log's lines. The step must end well.
inline std::vector<std::string> runConvStep(int product, void (*registerStep)()) {
  registerStep();
  {
    ConvLog log;
    EXPECT_TRUE(runProductStep(product, nullptr, &log));
  }
  return logLines(kConvLogName);
}

// A pair of layouts for one file of the test manager.
struct FilePair {
  std::string display;
  std::string name;
  LayoutPlan oldLayout;
  LayoutPlan newLayout;
};

class PairManager : public ConvManager {
 public:
  PairManager(std::vector<FilePair> pairs, std::vector<std::string>* list, ConvLog* log)
      : ConvManager(list, log), pairs_(std::move(pairs)) {}
  void buildFileTable() override {
    for (const FilePair& p : pairs_)
      addTableRec(p.display, p.name, new PlanLayout(p.oldLayout), new PlanLayout(p.newLayout), -1, -1);
  }

 private:
  std::vector<FilePair> pairs_;
};

// An old file whose new file cannot be made: its conversion stops, the
// old pair left as it was.
class NoNewFile : public ConvFileObj {
 public:
  using ConvFileObj::ConvFileObj;
  ConvFileObj* createNewFile(ConvTableRec*) override { return nullptr; }
};
inline ConvFileObj* openOldWithoutNewFile(ConvTableRec& row) {
  auto* f = new NoNewFile(&row, false, kConvOldOpen);
  f->setIndex(-1);
  f->setAlwaysValid(1);
  return f;
}

// A running page that records what the engine shows.
class RecordingPage : public ConvProgress {
 public:
  void setStatusText(const std::string& text) override { status = text; }
  void setFileName(const std::string& text) override { fileTexts.push_back(text); }
  void stepFile() override { ++filesStepped; }
  void setFilePhases(int n) override { phases.push_back(n); }
  void setPhase(int n) override { lastPhase = n; }
  void setRecordTotal(int64_t n) override { recordTotal = n; }
  void stepConvProg(int64_t n) override { lastRecord = n; }
  void rebuildMessage(const std::string& line) override { rebuildLines.push_back(line); }
  void stepBoundary(const char* step, const std::string& file) override {
    boundaries.push_back(std::string(step) + " " + file);
    if (onBoundary) onBoundary(step, file);
  }
  std::string status;
  std::vector<std::string> fileTexts;
  int filesStepped = 0;
  std::vector<int> phases;
  int lastPhase = 0;
  int64_t recordTotal = 0;
  int64_t lastRecord = 0;
  std::vector<std::string> rebuildLines;
  std::vector<std::string> boundaries;
  std::function<void(const char*, const std::string&)> onBoundary;
};


class ConvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(data_.path());
    std::ofstream("vrsrvr.kld") << "";
    startTestEngine();
    ASSERT_TRUE(databaseInitialised());
    setRunningPage(&page_);
  }
  void TearDown() override {
    setRunningPage(nullptr);
    setConvLog(nullptr);
    stopTestEngine();
    std::filesystem::current_path(previousDir_);
    dbHooks() = DbHooks();
  }
  std::string path(const std::string& name) const { return data_.file(name); }
  bool has(const std::string& name) const { return std::filesystem::exists(data_.path() / name); }
  int reportsOf(int code) const {
    int n = 0;
    const std::string prefix = std::to_string(code) + "-";
    for (const ErrorReportInfo& r : ui_.reports) n += r.errorNumber.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Converts the pairs with a fresh log; returns the manager's rows' results.
  std::vector<int> convertPairs(const std::vector<FilePair>& pairs, std::vector<std::string>* list = nullptr) {
    ConvLog log;
    setConvLog(&log);
    std::vector<int> results;
    {
      PairManager m(pairs, list, &log);
      m.convert();
      for (const auto& row : m.fileTable) results.push_back(row->result);
      messages_ = log.messageCount();
    }
    setConvLog(nullptr);
    return results;
  }

  TempRegistry registry_;
  TempDir data_;
  std::filesystem::path previousDir_;
  ScriptedUi ui_;
  RecordingPage page_;
  int messages_ = 0;
};

}  // namespace vr::test
