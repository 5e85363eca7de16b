// Opening a file through the definition stored in it when that definition
// cannot be used: a definition-only open writes nothing, a quiet open
// reports nothing, and a stored definition that cannot be read is reported,
// never replaced by the compiled layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ctfile_fixture.h"
#include "data/vrdefres.h"
#include "platform/vrle.h"

namespace vr::test {
namespace {

using Bytes = std::vector<uint8_t>;

class CtDefOpenTest : public CtFileTest {
 protected:
  // Creates the fee file with two records; its definition is stored in it.
  void createFeeFile() {
    FeeDef def;
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    ASSERT_EQ(f.add("BAKER", 10, 2, "note b"), 1);
    ASSERT_EQ(f.add("ADAMS", 20, 1), 1);
    ASSERT_TRUE(def.isStored());
  }
  // The data file of the fee file, whatever case the engine gave its name.
  std::filesystem::path dataFile() const {
    for (const auto& e : std::filesystem::directory_iterator(data_.path())) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "vlfee.dat") return e.path();
    }
    ADD_FAILURE() << "no vlfee.dat";
    return {};
  }
  Bytes fileBytes() const {
    std::ifstream in(dataFile(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void writeFileBytes(const Bytes& b) const {
    std::ofstream out(dataFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Replaces the stored definition's data by bytes.
  void storeDefinition(const Bytes& bytes) {
    FeeDef def;
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    f.setResBufferSize(static_cast<int>(bytes.size()));
    std::memcpy(f.getResBuffer(nullptr), bytes.data(), bytes.size());
    CtTransProc tp;
    ASSERT_EQ(f.updateResRec(kDefResType, kDefResNumber), 1);
  }
  // Makes the stored definition unreadable for the engine (its resource
  // slot names a name longer than the slot) while every other resource of
  // the file stays readable. The slot layout is the engine's data file
  // format: a 16-byte slot header, then the next resource's position, the
  // type, the number and the name's length.
  void damageDefinitionSlot() {
    Bytes b = fileBytes();
    ASSERT_GE(b.size(), 512u);
    for (uint64_t pos = le::get64(b.data() + 64); pos != 0; pos = le::get64(b.data() + pos + 16)) {
      ASSERT_LE(pos + 16 + 18, b.size());
      if (le::get32(b.data() + pos + 16 + 8) == kDefResType &&
          le::get32(b.data() + pos + 16 + 12) == kDefResNumber) {
        b[pos + 16 + 16] = 0xFF;
        b[pos + 16 + 17] = 0xFF;
        writeFileBytes(b);
        return;
      }
    }
    FAIL() << "no stored definition in the resource chain";
  }
  std::string lastReport() const { return ui_.reports.empty() ? std::string() : ui_.reports.back().message; }
};

// A layout prepared for use (laid out, not stored yet) opened to read the
// definition only: the file is open read-only, so nothing may be stored.
TEST_F(CtDefOpenTest, DefinitionOnlyOpenOfAPreparedLayoutWritesNothing) {
  createFeeFile();
  const Bytes before = fileBytes();
  GTEST_FLAG_SET(death_test_style, "fast");
  // A write into the read-only file is a fatal report that ends the
  // program: the open runs in a child process.
  auto openDefinitionOnly = [&]() {
    FeeDef prepared;
    prepared.staticFileInit();
    TestFile f(&prepared, path("vlfee"), CTF_DEF_ONLY);
    if (!f.opened) ::_exit(2);
    if (prepared.isStored()) ::_exit(3);
    if (!ui_.reports.empty()) ::_exit(4);
    ::_exit(0);
  };
  EXPECT_EXIT(openDefinitionOnly(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(fileBytes(), before);

  // The definition is stored by the first full open.
  FeeDef prepared;
  prepared.staticFileInit();
  TestFile f(&prepared, path("vlfee"));
  ASSERT_TRUE(f.opened);
  EXPECT_TRUE(prepared.isStored());
  EXPECT_EQ(f.recordCount(), 2);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(CtDefOpenTest, DamagedStoredDefinitionIsReportedUnlessTheOpenIsQuiet) {
  createFeeFile();
  FeeDef src;
  src.staticFileInit();
  Bytes damaged = src.writeDefToMem();
  le::put32(damaged.data() + 8, 1u << 20);  // a header longer than the resource
  damaged.resize(static_cast<size_t>(defResLength(static_cast<int>(damaged.size()))), 0);
  storeDefinition(damaged);

  FileDefObj quiet;
  ui_.answerReport(IDIGNORE);  // should it report anyway, the test goes on to count it
  TestFile q(&quiet, path("vlfee"), CTF_QUIET);
  EXPECT_FALSE(q.opened);
  EXPECT_EQ(q.ctErr, CT_TRAN_MODE_MISMATCH);
  EXPECT_EQ(quiet.getFldCount(), 0);
  EXPECT_EQ(openCtreeFileCount(), 0);
  EXPECT_TRUE(ui_.reports.empty()) << lastReport();

  FileDefObj reported;
  ui_.answerReport(IDIGNORE);
  TestFile r(&reported, path("vlfee"));
  EXPECT_EQ(reportsOf(2005), 1);
  EXPECT_NE(lastReport().find("does not fit"), std::string::npos) << lastReport();
  EXPECT_EQ(reported.getFldCount(), 0);
}

// Only a missing definition falls back to the compiled layout; one the
// engine cannot read is reported (after the file object's own 1470 report),
// or with a quiet open leaves status 53.
TEST_F(CtDefOpenTest, UnreadableStoredDefinitionIsNotReplacedByTheCompiledLayout) {
  createFeeFile();
  damageDefinitionSlot();

  FileDefObj quiet;
  ui_.answerReport(IDIGNORE);  // should it report anyway, the test goes on to count it
  TestFile q(&quiet, path("vlfee"), CTF_QUIET);
  EXPECT_FALSE(q.opened);
  EXPECT_EQ(q.ctErr, CT_TRAN_MODE_MISMATCH);
  EXPECT_TRUE(ui_.reports.empty()) << lastReport();

  FileDefObj reported;
  ui_.answerReport(IDIGNORE);
  ui_.answerReport(IDIGNORE);
  TestFile r(&reported, path("vlfee"));
  EXPECT_EQ(reportsOf(1470), 1);
  ASSERT_EQ(reportsOf(2005), 1);
  EXPECT_NE(lastReport().find("FileName: " + path("vlfee")), std::string::npos) << lastReport();
  EXPECT_EQ(reported.getFldCount(), 0);
  EXPECT_FALSE(reported.isStored());
}

}  // namespace
}  // namespace vr::test
