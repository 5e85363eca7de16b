// The ledger's conversion step end to end on folders of the version-14
// writer: clients in a sub-folder, in the data folder, outside it (a mapped
// drive) and deleted; the accounts-payable-only pass; a second run; and a
// child killed at every step boundary, then run again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "../ctfile/ctfile_fixture.h"
#include "conversion/vrconvlog.h"
#include "core/vrfileutil.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "data/vrnamedlock.h"
#include "conversion/glconv/glconv.h"
#include "conversion/vrglmarker.h"
#include "ledgers/glclient.h"
#include "ledgers/gllayouts.h"
#include "ledgers/glsettings.h"
#include "support/killrun.h"
#include "support/v14/v14data.h"
#include "support/v14/v14ledger.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// The sequence numbers index n of the journal holds, in key order.
std::vector<int32_t> indexMembers(const std::string& folder, int n) {
  std::vector<int32_t> seqs;
  glClientPath() = folder;
  JournalFileObj14* unused = nullptr;
  (void)unused;
  class Reader : public CtFileObj {
   public:
    explicit Reader(const std::string& name) {
      fileDef = &journalFileDef();
      ok = openFile(name.c_str(), CTF_QUIET);
      if (ok) recObj = new CtRecObj(fileDef);
    }
    ~Reader() override { delete recObj; }
    bool ok = false;
  } r(folder + "k5trans");
  if (!r.ok) return seqs;
  r.setIndex(n);
  for (int x = r.stepRecord(CT_FIRST); x == 1; x = r.stepRecord(CT_NEXT)) seqs.push_back(r.getCurrSeqNo());
  std::sort(seqs.begin(), seqs.end());
  return seqs;
}

const char* const kFiles[] = {"k5accrul", "k5dept", "k5jnldep", "k5jrmstr", "k5mstr", "k5recur", "k5trans"};

struct ClientPlace {
  int number;
  std::string programFolder;  // as the list stores it, with a separator
  std::string native;         // the folder on disk, with "/"
};

using Maps = std::map<char, std::map<int32_t, int32_t>>;

Maps currentMaps() {
  Maps m;
  for (const auto& [k, v] : archiveSeqNoMap()) m['U'][k] = v;
  for (const auto& [k, v] : costSeqNoMap()) m['C'][k] = v;
  for (const auto& [k, v] : paymentSeqNoMap()) m['P'][k] = v;
  return m;
}

void clearMaps() {
  archiveSeqNoMap().clear();
  costSeqNoMap().clear();
  paymentSeqNoMap().clear();
}

class GLConvTest : public CtFileTest {
 protected:
  void SetUp() override {
    CtFileTest::SetUp();
    glContext() = GLContext();
    clearMaps();
    previousDrive_ = getenv("VRX_DRIVE_Q") != nullptr ? getenv("VRX_DRIVE_Q") : "";
  }
  void TearDown() override {
    clearConvProducts();
    if (previousDrive_.empty()) {
      unsetenv("VRX_DRIVE_Q");
    } else {
      setenv("VRX_DRIVE_Q", previousDrive_.c_str(), 1);
    }
    clearMaps();
    CtFileTest::TearDown();
  }

  // The data folder "v14" and the outside folder "away" (drive Q:); small:
  // one client inside and the one outside, few records (journal of them in
  // client ONE's journal).
  void writeFolders(bool small = false, int journal = 9) {
    const v14::Folder data = v14::Folder::make(data_.file("v14"), 21);
    const v14::Folder away = v14::Folder::make(data_.file("away"), 22);
    setenv("VRX_DRIVE_Q", away.path().c_str(), 1);
    fs::current_path(data.path());
    std::vector<v14::GLClientEntry> c(4);
    c[0] = {"Sub", "GL\\ONE\\", &data, "GL\\ONE\\", false, true, 30};
    c[1] = {"Here", "", &data, "", false, true, 17};
    c[2] = {"Gone", "GL\\GONE", &data, "GL\\GONE\\", true, true, 5};
    c[3] = {"Away", "Q:\\LEDGER", &away, "LEDGER\\", false, true, 26};
    if (small) {
      c[0].journalRecords = journal;
      c[1].where = nullptr;
      c[1].deleted = true;
      c[3].journalRecords = 9;
    }
    v14::writeLedgerFiles(data, c);
    places_ = {{1, "GL\\ONE\\", "GL/ONE/"}, {2, "", ""}, {4, "Q:\\LEDGER\\", away.path() + "/LEDGER/"}};
    if (small) places_.erase(places_.begin() + 1);
    awayPath_ = away.path();
  }

  std::map<std::string, std::vector<RawRecord>> snapshot() {
    std::map<std::string, std::vector<RawRecord>> s;
    for (const ClientPlace& p : places_) {
      for (const char* f : kFiles) s[p.programFolder + f] = rawRecords(p.programFolder + f);
    }
    return s;
  }

  // The maps the journals of the snapshot give.
  Maps expectedMaps(const std::map<std::string, std::vector<RawRecord>>& old) {
    Maps m;
    for (const ClientPlace& p : places_) {
      for (const RawRecord& r : old.at(p.programFolder + "k5trans")) {
        const char letter = r.at("AX_FILE")[0];
        if (letter != 'U' && letter != 'C' && letter != 'P') continue;
        int32_t seq = 0;
        std::memcpy(&seq, r.at("AX_SEQNO").data(), 4);
        int32_t& slot = m[letter][p.number];
        if (seq > slot) slot = seq;
      }
    }
    return m;
  }

  std::vector<std::string> runStep() { return runConvStep(PROD_LEDGER, registerGLConversion); }

  void killedAtBoundaries(int first);

  std::string previousDrive_;
  std::vector<ClientPlace> places_;
  std::string awayPath_;
};

TEST_F(GLConvTest, EveryClientConvertedRecordForRecord) {
  writeFolders();
  const auto old = snapshot();
  const std::string oldLogSub = fileBytes("GL/ONE/k5log.dat");
  const std::string oldLogAway = fileBytes(awayPath_ + "/LEDGER/k5log.dat");
  const std::string oldGoneLog = fileBytes("GL/GONE/k5log.dat");
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
  const std::vector<std::string> lines = runStep();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_FALSE(glGlobalLock().isLocked());
  EXPECT_FALSE(productInProgress(PROD_LEDGER));

  const auto now = snapshot();
  for (const ClientPlace& p : places_) {
    for (const char* f : kFiles) {
      const std::string name = p.programFolder + f;
      SCOPED_TRACE(name);
      const auto& before = old.at(name);
      const auto& after = now.at(name);
      ASSERT_EQ(before.size(), after.size());
      ASSERT_FALSE(before.empty());
      for (size_t i = 0; i < before.size(); ++i) {
        RawRecord expected = before[i];
        if (std::string(f) == "k5trans") {
          // One signed byte to a 16-bit number, -1 outside 0 to 4.
          int v = static_cast<int8_t>(expected.at("RECEIPT_TYPE")[0]);
          if (v < 0 || v > 4) v = -1;
          const int16_t stored = static_cast<int16_t>(v);
          expected["RECEIPT_TYPE"] = std::string(reinterpret_cast<const char*>(&stored), 2);
        }
        EXPECT_EQ(after[i], expected) << "record " << i + 1;
      }
      EXPECT_EQ(storedVersion(name), kDefVersion);
    }
    // The receipt types of the writer's table all came through.
    std::map<int16_t, int> seen;
    for (const RawRecord& r : now.at(p.programFolder + "k5trans")) {
      int16_t v = 0;
      std::memcpy(&v, r.at("RECEIPT_TYPE").data(), 2);
      ++seen[v];
    }
    EXPECT_EQ(seen.size(), 6u);  // 0..4 and -1 (7, 0xFD, 0x80)
    // Indexes 9 and 10 hold exactly the records their conditions name.
    std::vector<int32_t> nine, ten;
    for (const RawRecord& r : now.at(p.programFolder + "k5trans")) {
      int32_t deposit = 0;
      std::memcpy(&deposit, r.at("DEPOSIT_ID").data(), 4);
      const int32_t seq = std::stoi(r.at("#seq"));
      if (deposit != 0) nine.push_back(seq);
      if (r.at("TRANS_TYPE")[0] == 'R' && deposit == 0 && r.at("RECON")[0] == 0) ten.push_back(seq);
    }
    std::sort(nine.begin(), nine.end());
    std::sort(ten.begin(), ten.end());
    EXPECT_EQ(indexMembers(p.programFolder, 9), nine);
    EXPECT_EQ(indexMembers(p.programFolder, 10), ten);
    EXPECT_FALSE(nine.empty());
  }
  EXPECT_EQ(currentMaps(), expectedMaps(old));

  // Settings and logs byte for byte; the deleted client untouched.
  EXPECT_EQ(fileBytes("k5config.dat"), "VRXV15\r\nY,N,Y\r\n");
  EXPECT_EQ(fileBytes("GL/ONE/k5log.dat"), "VRXV15" + oldLogSub.substr(6));
  EXPECT_EQ(fileBytes(awayPath_ + "/LEDGER/k5log.dat"), "VRXV15" + oldLogAway.substr(6));
  EXPECT_EQ(fileBytes("GL/GONE/k5log.dat"), oldGoneLog);
  EXPECT_EQ(fileBytes("k5log.dat").substr(0, 8), "VRXV1541");

  // Retired, never deleted: inside into the data folder's holding folder,
  // outside into the client folder's own.
  for (const char* f : {"k5verif.dat", "k5verif.idx", "k5trans_14.dat", "k5trans_14.idx"}) {
    EXPECT_FALSE(fs::exists(fs::path("GL/ONE") / f)) << f;
    EXPECT_TRUE(fs::exists(fs::path("VRV14OLD/gl/one") / f) || fs::exists(fs::path("VRV14OLD/GL/ONE") / f)) << f;
    EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(fs::path("VRV14OLD") / f)) << f;
    EXPECT_FALSE(fs::exists(fs::path(awayPath_) / "LEDGER" / f)) << f;
    EXPECT_TRUE(fs::exists(fs::path(awayPath_) / "LEDGER/VRV14OLD" / f)) << f;
  }
  EXPECT_TRUE(fs::exists("GL/GONE/k5verif.dat"));
  for (const char* f : {"k5trans_15.dat", "k5trans_15.idx"}) {
    EXPECT_FALSE(fs::exists(fs::path("GL/ONE") / f));
    EXPECT_FALSE(fs::exists(fs::path(awayPath_) / "LEDGER" / f));
  }

  // The log section, line for line.
  const std::vector<std::string> section = logSection(lines, "KLD Conversion");
  const std::vector<std::string> rows = {"Accrual", "Department", "Deposit", "Journal Name",
                                         "Account", "Recurring Entry", "Journal"};
  std::vector<std::string> expected = {"KLD Conversion", "-------------------"};
  for (const ClientPlace& p : places_) {
    std::string folder;
    for (char ch : p.programFolder) folder += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (size_t i = 0; i < rows.size(); ++i) {
      expected.push_back(rows[i] + " (" + folder + kFiles[i] + "):");
      // Rows 1 to 6 keep their layout (the engine only stamps them).
      if (i == 6) expected.push_back("   *** Data changed ***");
    }
    expected.push_back("Client " + std::to_string(p.number) + " Complete");
    if (p.number < 4) expected.push_back("");
  }
  EXPECT_EQ(section, expected);

  // No balance, batch or trail changed: the account and journal records are
  // compared above; no trail file was made.
  EXPECT_FALSE(fs::exists("GL/ONE/k5verif.dat"));

  // A second run changes nothing.
  clearMaps();
  const std::vector<std::string> again = runStep();
  EXPECT_EQ(snapshot(), now);
  EXPECT_TRUE(currentMaps().empty());
  int already = 0;
  for (const std::string& l : again) already += l.find("has already been converted.") != std::string::npos ? 1 : 0;
  EXPECT_EQ(already, 3);
  // Converted by an earlier run that ended (its client marker gone): told,
  // but no message (nothing is wrong).
  removeGLClientMarker();
  {
    clearMaps();
    registerGLConversion();
    ConvLog log;
    EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
    EXPECT_EQ(log.messageCount(), 0);
  }
  EXPECT_EQ(snapshot(), now);

  // A run that resumes one whose client marker says it finished them: the
  // clients are told of in the log, but not as messages (the uninterrupted
  // run has none; the summary counted them).
  for (const ClientPlace& p : places_) ASSERT_TRUE(noteGLClient('F', p.number));
  clearMaps();
  registerGLConversion();
  int messages = -1;
  {
    ConvLog log;
    EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
    messages = log.messageCount();
  }
  removeGLClientMarker();
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(snapshot(), now);
}

TEST_F(GLConvTest, AccountsPayableOnlyPassByListSize) {
  struct Case {
    const char* name;
    int records;  // 0, 1 or 2 records of 124 bytes
    bool subConverted;
    bool hereConverted;
  } cases[] = {{"no list", -1, false, true},
               {"empty list", 0, false, true},
               {"one record", 1, true, false},
               {"two records", 2, true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v14::Folder data = v14::Folder::make(data_.file("ap" + std::to_string(n++)), 30);
    fs::current_path(data.path());
    std::vector<v14::GLClientEntry> entries(2);
    entries[0] = {"Sub", "GL\\ONE\\", &data, "GL\\ONE\\", false, true, 8};
    entries[1] = {"Here", "", &data, "", false, true, 8};
    v14::writeLedgerFiles(data, entries);
    // The list cut to the case's size, the count with it.
    if (c.records < 0) {
      fs::remove("k5client.dat");
      fs::remove("k5client.idx");
    } else {
      const std::string list = fileBytes("k5client.dat").substr(0, static_cast<size_t>(124 * c.records));
      v14::writeFile(data, "k5client.dat", list);
      std::string idx = fileBytes("k5client.idx");
      idx.replace(0, 4, "   " + std::to_string(c.records));
      v14::writeFile(data, "k5client.idx", idx);
    }
    productStatus(PROD_LEDGER) = STAT_CONVERTED;
    productStatus(PROD_PAYABLES) = STAT_CONVERT;
    clearMaps();
    runStep();
    EXPECT_EQ(storedVersion("GL\\ONE\\k5trans") == kDefVersion, c.subConverted);
    EXPECT_EQ(storedVersion("k5trans") == kDefVersion, c.hereConverted);
    EXPECT_EQ(fileBytes("k5config.dat"), "VRXV15\r\nY,N,Y\r\n");
    EXPECT_EQ(fs::exists("k5client.dat"), c.records >= 0);
    EXPECT_TRUE(ui_.boxes.empty());
  }
}

// The ledger converted by a first run that held accounts payable back, its
// client marker gone with that run's end; a later run converts accounts
// payable alone: its pass over the ledger's clients leaves the deleted
// client as the ledger's own pass did (log, files, trail unchanged).
TEST_F(GLConvTest, ALaterAccountsPayablePassLeavesADeletedClientAlone) {
  writeFolders(true);
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  productStatus(PROD_PAYABLES) = STAT_OTHERS_FIRST;
  runStep();
  removeGLClientMarker();
  const std::string goneLog = fileBytes("GL/GONE/k5log.dat");
  ASSERT_EQ(goneLog.substr(0, 8), "GLLOG141");
  auto goneFolder = [] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator("GL/GONE"))
      if (e.is_regular_file()) files[e.path().string()] = fileBytes(e.path().string());
    return files;
  };
  const auto goneFiles = goneFolder();
  ASSERT_FALSE(goneFiles.empty());
  const auto converted = snapshot();
  productStatus(PROD_LEDGER) = STAT_CONVERTED;
  productStatus(PROD_PAYABLES) = STAT_CONVERT;
  clearMaps();
  runStep();
  EXPECT_EQ(goneFolder(), goneFiles);
  EXPECT_FALSE(fs::exists("VRV14OLD/GL/GONE") || fs::exists("VRV14OLD/gl/gone"));
  EXPECT_EQ(snapshot(), converted);
  EXPECT_TRUE(ui_.boxes.empty());
}

// A settings file cut short holds no switches to write back: it is kept as
// it is, the log says so in a counted line, and no client is converted, not
// by the accounts-payable pass either (a client converted without them would
// never pass as version-14 data once the file is restored); accounts payable
// waits with the ledger. Settings the first page found damaged are not read.
TEST_F(GLConvTest, ASettingsFileCutShortIsReportedAndKept) {
  struct Case {
    const char* name;
    bool apOnly;
    bool payables;
    std::string config;
  } cases[] = {{"empty, payables only", true, true, ""},
               {"damaged id, payables only", true, true, "OLDKLE14\r\nY,N,Y\r\n"},
               {"empty", false, false, ""},
               {"no switches", false, false, "OLDKLD14\r\n"},
               {"one switch, with payables", false, true, "OLDKLD14\r\nY,"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v14::Folder data = v14::Folder::make(data_.file("cut" + std::to_string(n++)), 33);
    fs::current_path(data.path());
    std::vector<v14::GLClientEntry> entries(1);
    entries[0] = {"Here", "", &data, "", false, true, 6};
    v14::writeLedgerFiles(data, entries);
    v14::writeFile(data, "k5config.dat", c.config);
    const std::string clientLog = fileBytes("k5log.dat");
    resetProductStatuses();
    productStatus(PROD_LEDGER) = c.apOnly ? STAT_NEWER : STAT_CONVERT;
    productStatus(PROD_PAYABLES) = c.payables ? STAT_CONVERT : STAT_NOT_INSTALLED;
    clearMaps();
    int messages = 0;
    registerGLConversion();
    {
      ConvLog log;
      EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
      messages = log.messageCount();
    }
    EXPECT_EQ(fileBytes("k5config.dat"), c.config);
    const std::vector<std::string> lines = logLines(kConvLogName);
    const bool told = std::find(lines.begin(), lines.end(),
                                "The KLD settings file k5config.dat is empty or cut short and was not converted.  "
                                "Restore it from your backup and run the conversion again.") != lines.end();
    // The first page's damaged settings are named at the run's end.
    EXPECT_EQ(messages, c.apOnly ? 0 : 1);
    EXPECT_EQ(told, !c.apOnly);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "No KLD client was converted."), lines.end());
    EXPECT_NE(storedVersion("k5trans"), kDefVersion);
    EXPECT_EQ(fileBytes("k5log.dat"), clientLog);
    EXPECT_EQ(productDataLeft(PROD_LEDGER), !c.apOnly);
    if (c.payables) {
      EXPECT_EQ(productStatus(PROD_PAYABLES), STAT_OTHERS_FIRST);
      EXPECT_TRUE(productDataLeft(PROD_PAYABLES));
      EXPECT_EQ(productStatusSentence(PROD_PAYABLES),
                " will not be converted. Its KLD clients cannot be converted while the KLD settings file "
                "k5config.dat is damaged.");
    }
    EXPECT_TRUE(ui_.boxes.empty());
  }
}

// A client without a log: its files are converted, no log is made up for
// it (none stamped), and the log says so in a counted line.
// A client list whose count in its key file gives fewer clients than it
// holds: the clients after the count are reached by no pass, so the log
// names them in one counted line (deleted ones are not counted) and the
// ledger's programs and settings id stay; the counted clients are
// converted. With the count put right, the next run converts the rest.
TEST_F(GLConvTest, ClientsAfterTheCountAreReported) {
  const v14::Folder data = v14::Folder::make(data_.file("count"), 32);
  fs::current_path(data.path());
  std::vector<v14::GLClientEntry> entries(3);
  entries[0] = {"Sub", "GL\\ONE\\", &data, "GL\\ONE\\", false, true, 6};
  entries[1] = {"Here", "", &data, "", false, true, 6};
  entries[2] = {"Gone", "GL\\GONE", &data, "GL\\GONE\\", true, true, 5};
  v14::writeLedgerFiles(data, entries);
  struct Case {
    int count;
    int messages;
    bool hereConverted;
  } cases[] = {{1, 1, false}, {2, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::string idx = fileBytes("k5client.idx");
    idx.replace(0, 4, "   " + std::to_string(c.count));
    v14::writeFile(data, "k5client.idx", idx);
    resetProductStatuses();
    productStatus(PROD_LEDGER) = STAT_CONVERT;
    productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
    registerGLConversion();
    int messages = 0;
    {
      ConvLog log;
      EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
      messages = log.messageCount();
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(productDataLeft(PROD_LEDGER), c.messages > 0);
    // The settings keep their version-14 id while a client is left, so that
    // the run with the count put right converts the ledger again.
    EXPECT_EQ(fileBytes("k5config.dat").substr(0, 6) == "VRXV15", c.messages == 0);
    EXPECT_EQ(storedVersion("GL\\ONE\\k5trans"), kDefVersion);
    EXPECT_EQ(storedVersion("k5trans") == kDefVersion, c.hereConverted);
    const std::vector<std::string> lines = logLines(kConvLogName);
    const bool named = std::find(lines.begin(), lines.end(),
                                 "The KLD client list k5client.dat holds 1 client(s) after the 1 its count in "
                                 "k5client.idx gives; they were not converted.  Put the right client count into "
                                 "k5client.idx (or restore both files from your backup) and run the conversion "
                                 "again.") != lines.end();
    EXPECT_EQ(named, c.messages > 0);
    clearConvProducts();
    fs::remove(kConvLogName);
  }
}

TEST_F(GLConvTest, AMissingLogIsNotMadeUp) {
  const v14::Folder data = v14::Folder::make(data_.file("nolog"), 31);
  fs::current_path(data.path());
  std::vector<v14::GLClientEntry> entries(1);
  entries[0] = {"Sub", "GL\\ONE\\", &data, "GL\\ONE\\", false, false, 6};
  v14::writeLedgerFiles(data, entries);
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
  ui_.answerBox(IDOK);  // the log reader's own message
  int messages = 0;
  registerGLConversion();
  {
    ConvLog log;
    EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
    messages = log.messageCount();
  }
  EXPECT_EQ(messages, 1);
  EXPECT_FALSE(fs::exists("GL/ONE/k5log.dat"));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "KLD Log file is missing. (GL\\ONE\\k5log.dat)");
  EXPECT_EQ(storedVersion("GL\\ONE\\k5trans"), kDefVersion);
  const std::vector<std::string> lines = logLines(kConvLogName);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "KLD Log file is missing. (GL\\ONE\\k5log.dat)"), lines.end());
}

// The record slots of a data file's bytes (kind 0xA1), in file order.
std::vector<size_t> recordSlots(const std::string& bytes) {
  std::vector<size_t> out;
  uint64_t end = 0;
  std::memcpy(&end, bytes.data() + 32, 8);
  for (size_t pos = 512; pos + 16 <= end && pos + 16 <= bytes.size();) {
    uint32_t capacity = 0;
    std::memcpy(&capacity, bytes.data() + pos + 4, 4);
    if (static_cast<uint8_t>(bytes[pos]) == 0xA1) out.push_back(pos);
    pos += 16 + capacity;
  }
  return out;
}

// A damaged record slot in the middle of a client's journal, the file
// closed cleanly or left open by a killed writer: as in every other file
// of the conversion, the damaged bytes are set aside beside the file and
// named in a counted line, every other record is converted, and no error
// report stops the run.
TEST_F(GLConvTest, ADamagedJournalRecordIsSetAsideAndTheRestConverts) {
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "closed cleanly" : "left open");
    fs::current_path(data_.path());
    fs::remove_all(data_.file("v14"));
    fs::remove_all(data_.file("away"));
    writeFolders(true);
    productDataLeft(PROD_LEDGER) = false;
    const std::vector<RawRecord> before = rawRecords("GL\\ONE\\k5trans");
    ASSERT_GT(before.size(), 3u);
    std::string bytes = fileBytes("GL/ONE/k5trans.dat");
    ASSERT_EQ(bytes[28], 1);  // closed cleanly
    const std::vector<size_t> slots = recordSlots(bytes);
    ASSERT_GT(slots.size(), 2u);
    const size_t slot = slots[slots.size() / 2];
    bytes[slot + 2] = static_cast<char>(bytes[slot + 2] ^ 0x5A);  // its check word
    if (!clean) bytes[28] = 0;
    std::ofstream("GL/ONE/k5trans.dat", std::ios::binary | std::ios::trunc) << bytes;
    productStatus(PROD_LEDGER) = STAT_CONVERT;
    productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
    ui_.reports.clear();
    registerGLConversion();
    int messages = 0;
    {
      // The run's log: what the engine's repairing open set aside is told
      // there.
      ConvLog log;
      setConvLog(&log);
      EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
      setConvLog(nullptr);
      messages = log.messageCount();
    }
    const std::vector<std::string> lines = logLines(kConvLogName);
    EXPECT_TRUE(ui_.reports.empty()) << ui_.reports[0].errorNumber << " " << ui_.reports[0].message;
    EXPECT_GE(messages, 1);
    bool named = false;
    for (const std::string& l : lines)
      named |= l.find("k5trans") != std::string::npos &&
               l.find(" bytes of damaged records set aside (copied to ") != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Client 1 Complete"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(storedVersion("GL\\ONE\\k5trans"), kDefVersion);
    const std::vector<RawRecord> after = rawRecords("GL\\ONE\\k5trans");
    EXPECT_EQ(after.size(), before.size() - 1);
    std::set<std::string> seqs;
    for (const RawRecord& r : before) seqs.insert(r.at("#seq"));
    for (const RawRecord& r : after) EXPECT_EQ(seqs.count(r.at("#seq")), 1u) << r.at("#seq");
    bool kept = false;
    for (const auto& e : fs::directory_iterator("GL/ONE")) {
      const std::string n = e.path().filename().string();
      kept |= n.rfind("k5trans.dat.cut", 0) == 0 && fs::file_size(e.path()) > 0;
    }
    EXPECT_TRUE(kept);
    clearConvProducts();
  }
}

// Damaged record slots of a client's journal a few good slots apart (one
// to five), two at the journal's start, two in its middle and two at its
// end: the repair sets aside exactly those slots (the counted line names
// their bytes), and every other record converts.
TEST_F(GLConvTest, DamagedJournalRecordsAFewApartCostOnlyThemselves) {
  for (size_t apart = 1; apart <= 5; ++apart) {
    SCOPED_TRACE(std::to_string(apart) + " apart");
    fs::current_path(data_.path());
    fs::remove_all(data_.file("v14"));
    fs::remove_all(data_.file("away"));
    writeFolders(true, 30);
    productDataLeft(PROD_LEDGER) = false;
    const std::vector<RawRecord> before = rawRecords("GL\\ONE\\k5trans");
    std::string bytes = fileBytes("GL/ONE/k5trans.dat");
    const std::vector<size_t> slots = recordSlots(bytes);
    ASSERT_EQ(slots.size(), 30u);
    const size_t last = slots.size() - 1 - (apart + 1);
    uint64_t damagedBytes = 0;
    for (const size_t first : {size_t(0), last / 2, last}) {
      for (const size_t slot : {slots[first], slots[first + apart + 1]}) {
        bytes[slot + 2] = static_cast<char>(bytes[slot + 2] ^ 0x5A);  // its check word
        uint32_t capacity = 0;
        std::memcpy(&capacity, bytes.data() + slot + 4, 4);
        damagedBytes += 16 + capacity;
      }
    }
    std::ofstream("GL/ONE/k5trans.dat", std::ios::binary | std::ios::trunc) << bytes;
    productStatus(PROD_LEDGER) = STAT_CONVERT;
    productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
    ui_.reports.clear();
    registerGLConversion();
    {
      ConvLog log;
      setConvLog(&log);
      EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
      setConvLog(nullptr);
    }
    EXPECT_TRUE(ui_.reports.empty()) << ui_.reports[0].errorNumber << " " << ui_.reports[0].message;
    const std::string counted =
        std::to_string(damagedBytes) + " bytes of damaged records set aside (copied to ";
    const std::vector<std::string> lines = logLines(kConvLogName);
    bool named = false;
    for (const std::string& l : lines)
      named |= l.find("k5trans") != std::string::npos && l.find(counted) != std::string::npos;
    EXPECT_TRUE(named) << counted << " " << ::testing::PrintToString(lines);
    const std::vector<RawRecord> after = rawRecords("GL\\ONE\\k5trans");
    EXPECT_EQ(after.size(), before.size() - 6);
    std::set<std::string> seqs;
    for (const RawRecord& r : before) seqs.insert(r.at("#seq"));
    for (const RawRecord& r : after) EXPECT_EQ(seqs.count(r.at("#seq")), 1u) << r.at("#seq");
    clearConvProducts();
  }
}

// Runs of two to six adjacent record slots of a client's journal with
// their headers zeroed, one run at the journal's start (the stored
// description right before it), one in its middle and one at its end:
// each run costs only its own records, the description stays readable,
// and every other record converts.
TEST_F(GLConvTest, RunsOfAdjacentDamagedJournalRecordsCostOnlyThemselves) {
  for (size_t run = 2; run <= 6; ++run) {
    SCOPED_TRACE(std::to_string(run) + " in a row");
    fs::current_path(data_.path());
    fs::remove_all(data_.file("v14"));
    fs::remove_all(data_.file("away"));
    writeFolders(true, 30);
    productDataLeft(PROD_LEDGER) = false;
    const std::vector<RawRecord> before = rawRecords("GL\\ONE\\k5trans");
    std::string bytes = fileBytes("GL/ONE/k5trans.dat");
    const std::vector<size_t> slots = recordSlots(bytes);
    ASSERT_EQ(slots.size(), 30u);
    for (const size_t first : {size_t(0), (slots.size() - run) / 2, slots.size() - run})
      for (size_t i = first; i < first + run; ++i) std::fill_n(bytes.begin() + std::ptrdiff_t(slots[i]), 16, '\0');
    std::ofstream("GL/ONE/k5trans.dat", std::ios::binary | std::ios::trunc) << bytes;
    productStatus(PROD_LEDGER) = STAT_CONVERT;
    productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
    ui_.reports.clear();
    registerGLConversion();
    {
      ConvLog log;
      setConvLog(&log);
      EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
      setConvLog(nullptr);
    }
    EXPECT_TRUE(ui_.reports.empty()) << ui_.reports[0].errorNumber << " " << ui_.reports[0].message;
    EXPECT_EQ(storedVersion("GL\\ONE\\k5trans"), kDefVersion);
    const std::vector<RawRecord> after = rawRecords("GL\\ONE\\k5trans");
    EXPECT_EQ(after.size(), before.size() - 3 * run);
    std::set<std::string> seqs;
    for (const RawRecord& r : before) seqs.insert(r.at("#seq"));
    for (const RawRecord& r : after) EXPECT_EQ(seqs.count(r.at("#seq")), 1u) << r.at("#seq");
    clearConvProducts();
  }
}

// A client whose log the step stamped and whose marker calls it finished
// while one of its files is still the version-14 file (the ledger's
// settings kept as they were, the client marker kept with them): the next
// run converts that file and the folder ends as after one whole run; a
// client's files all converted are passed over as before. With the marker
// gone and the settings stamped as well, the same.
TEST_F(GLConvTest, AClientMarkedFinishedWithAFileLeftIsFinishedByTheNextRun) {
  for (const bool markerKept : {true, false}) {
    SCOPED_TRACE(markerKept ? "client marker kept" : "client marker gone");
    fs::current_path(data_.path());
    fs::remove_all(data_.file("v14"));
    fs::remove_all(data_.file("away"));
    writeFolders(true);
    productDataLeft(PROD_LEDGER) = false;
    productStatus(PROD_LEDGER) = STAT_CONVERT;
    productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
    const std::string journal = fileBytes("GL/ONE/k5trans.dat");
    const std::string journalIndex = fileBytes("GL/ONE/k5trans.idx");
    const std::string settings = fileBytes("k5config.dat");
    runStep();
    clearConvProducts();
    const auto converted = snapshot();
    const Maps maps = currentMaps();
    // The journal left as it was.
    std::ofstream("GL/ONE/k5trans.dat", std::ios::binary | std::ios::trunc) << journal;
    std::ofstream("GL/ONE/k5trans.idx", std::ios::binary | std::ios::trunc) << journalIndex;
    if (markerKept) {
      std::ofstream("k5config.dat", std::ios::binary | std::ios::trunc) << settings;
    } else {
      removeGLClientMarker();
    }
    ASSERT_EQ(glClientFileLeft("GL\\ONE\\"), "GL\\ONE\\k5trans.dat");
    ASSERT_EQ(glClientFileLeft("Q:\\LEDGER\\"), "");
    clearMaps();
    glContext() = GLContext();
    const std::vector<std::string> lines = runStep();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Client 1 Complete"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "KLD data for KLD client 4 has already been converted."),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(storedVersion("GL\\ONE\\k5trans"), kDefVersion);
    EXPECT_TRUE(snapshot() == converted);
    // The sequence numbers client 1's journal refers to (the client passed
    // over adds none after a step that ended: billing reads its own then).
    Maps now = currentMaps();
    Maps want = maps;
    for (const char letter : {'U', 'C', 'P'}) EXPECT_EQ(now[letter][1], want[letter][1]) << letter;
    EXPECT_EQ(readGLClientMarker()[1], 'F');
    EXPECT_FALSE(productDataLeft(PROD_LEDGER));
    clearConvProducts();
  }
}

// A file the step leaves as it was (no new file could be made): the client
// is not noted finished, the ledger is left in part (its settings keep
// their version-14 id), and the next run converts that file.
TEST_F(GLConvTest, AFileLeftKeepsItsClientBegunUntilTheNextRunConvertsIt) {
  class LeavingJournal : public GLConvManager {
   public:
    using GLConvManager::GLConvManager;
    ConvFileObj* createOldFile(ConvTableRec& row) override {
      if (row.fileName.find(kGLJournalFile) == std::string::npos || row.fileName.find("one") == std::string::npos)
        return GLConvManager::createOldFile(row);
      row.stopped = true;
      return nullptr;
    }
  };
  writeFolders(true);
  productDataLeft(PROD_LEDGER) = false;
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
  const std::string settings = fileBytes("k5config.dat");
  registerGLConversion();
  {
    ConvProduct product = *convProduct(PROD_LEDGER);
    product.makeManager = [](std::vector<std::string>* list, ConvLog* log) -> std::unique_ptr<ConvManager> {
      return std::make_unique<LeavingJournal>(list, log);
    };
    registerConvProduct(product);
    ConvLog log;
    EXPECT_TRUE(runProductStep(PROD_LEDGER, nullptr, &log));
  }
  const std::vector<std::string> first = logLines(kConvLogName);
  EXPECT_EQ(std::find(first.begin(), first.end(), "Client 1 Complete"), first.end());
  EXPECT_NE(std::find(first.begin(), first.end(), "Client 4 Complete"), first.end());
  EXPECT_TRUE(productDataLeft(PROD_LEDGER));
  EXPECT_EQ(readGLClientMarker()[1], 'B');
  EXPECT_EQ(readGLClientMarker()[4], 'F');
  EXPECT_NE(storedVersion("GL\\ONE\\k5trans"), kDefVersion);
  EXPECT_EQ(fileBytes("k5config.dat"), settings);
  clearConvProducts();
  productDataLeft(PROD_LEDGER) = false;
  clearMaps();
  glContext() = GLContext();
  const std::vector<std::string> lines = runStep();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Client 1 Complete"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(storedVersion("GL\\ONE\\k5trans"), kDefVersion);
  EXPECT_EQ(readGLClientMarker()[1], 'F');
  EXPECT_FALSE(productDataLeft(PROD_LEDGER));
  EXPECT_NE(fileBytes("k5config.dat"), settings);
}

// A child converts and is killed at each step boundary in turn; the next
// run ends equal to an uninterrupted one, sequence maps included.
// Kills at boundaries first, first + kKillShards, ... (the tests share the
// boundaries, each within the test time limit on a loaded machine).
constexpr int kKillShards = 8;
void GLConvTest::killedAtBoundaries(int first) {
  writeFolders(true);
  const fs::path templ = fs::current_path();
  const std::string templAway = awayPath_;
  productStatus(PROD_LEDGER) = STAT_CONVERT;
  productStatus(PROD_PAYABLES) = STAT_NOT_INSTALLED;
  const auto old = snapshot();
  const Maps wantMaps = expectedMaps(old);
  // The uninterrupted run, counting its boundaries, on a copy.
  const fs::path work = fs::path(data_.str()) / "work";
  const fs::path workAway = fs::path(data_.str()) / "workaway";
  auto copyFresh = [&] {
    freshCopy(templAway, workAway);
    setenv("VRX_DRIVE_Q", workAway.c_str(), 1);
    awayPath_ = workAway.string();
    freshCopy(templ, work);
  };
  copyFresh();
  const int boundaries = stepBoundaries([&] { runStep(); });
  ASSERT_GT(boundaries, 10);
  const auto converted = snapshot();
  EXPECT_EQ(currentMaps(), wantMaps);

  KillLoop loop;
  loop.fresh = copyFresh;
  stepInChildOf(loop, PROD_LEDGER, registerGLConversion);
  loop.check = [&] {
    clearMaps();
    glContext() = GLContext();
    runStep();
    EXPECT_FALSE(productInProgress(PROD_LEDGER));
    EXPECT_EQ(snapshot(), converted);
    EXPECT_EQ(currentMaps(), wantMaps);
    for (const ClientPlace& p : places_) {
      for (const char* s : {"k5trans_14.dat", "k5trans_15.dat", "k5verif.dat"}) {
        EXPECT_FALSE(vr::vrFileExists((p.programFolder + s).c_str())) << p.programFolder << s;
      }
    }
  };
  killEachThenCheck(shardKillPoints(first - 1, kKillShards, boundaries), loop);
}

TEST_F(GLConvTest, KilledAtBoundaries1Mod8ThenRunAgain) { killedAtBoundaries(1); }
TEST_F(GLConvTest, KilledAtBoundaries2Mod8ThenRunAgain) { killedAtBoundaries(2); }
TEST_F(GLConvTest, KilledAtBoundaries3Mod8ThenRunAgain) { killedAtBoundaries(3); }
TEST_F(GLConvTest, KilledAtBoundaries4Mod8ThenRunAgain) { killedAtBoundaries(4); }
TEST_F(GLConvTest, KilledAtBoundaries5Mod8ThenRunAgain) { killedAtBoundaries(5); }
TEST_F(GLConvTest, KilledAtBoundaries6Mod8ThenRunAgain) { killedAtBoundaries(6); }
TEST_F(GLConvTest, KilledAtBoundaries7Mod8ThenRunAgain) { killedAtBoundaries(7); }
TEST_F(GLConvTest, KilledAtBoundaries0Mod8ThenRunAgain) { killedAtBoundaries(8); }

}  // namespace
}  // namespace vr::test
