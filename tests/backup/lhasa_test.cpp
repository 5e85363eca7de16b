// An independent decoder reads our -lh4- streams: each stream is wrapped in
// a standard LHA header and handed to the lhasa tool to test and extract.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/arq/arqcoder.h"
#include "platform/vrle.h"
#include "tests/backup/arqtestdata.h"
#include "tests/support/tempdir.h"

namespace vr::arq {
namespace {

constexpr const char* kLha = "/usr/bin/lha";

// CRC-16 as LHA uses it: start value 0, low bit first with the reflected polynomial 0xA001, no
// final inversion. The text 123456789 gives 0xBB3D.
uint16_t crc16(const std::vector<uint8_t>& d) {
  uint16_t crc = 0;
  for (uint8_t b : d) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// One archive member with an LHA level-0 or level-1 header.
std::vector<uint8_t> lhaMember(int level, const char* method, const std::string& name,
                               const std::vector<uint8_t>& plain, const std::vector<uint8_t>& packed) {
  // MS-DOS packing, date in the high half and time in the low: 15 June 2020, 10:30:00, giving
  // 0x50CF53C0.
  const uint32_t dosTime = (((2020 - 1980) << 9 | 6 << 5 | 15) << 16) | (10 << 11 | 30 << 5);
  std::vector<uint8_t> h(2, 0);  // header size and checksum, set below
  // The method is exactly five characters with no terminator, such as -lh5-.
  for (int i = 0; i < 5; ++i) h.push_back(static_cast<uint8_t>(method[i]));
  le::append32(h, static_cast<uint32_t>(packed.size()));  // no extended headers to count
  le::append32(h, static_cast<uint32_t>(plain.size()));
  le::append32(h, dosTime);
  h.push_back(0x20);
  h.push_back(static_cast<uint8_t>(level));
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  le::append16(h, crc16(plain));
  if (level == 1) {
    h.push_back('U');  // operating system
    le::append16(h, 0);  // no extended headers
  }
  // The size leaves out its own byte and the checksum. With the name f0.dat it is 28 at level 0
  // and 31 at level 1; being one byte, it limits the name's length.
  h[0] = static_cast<uint8_t>(h.size() - 2);
  uint8_t sum = 0;
  // Summed modulo 256 over everything after the first two bytes. It must run once all header
  // fields are in and before the packed data is appended, which it does not cover.
  for (size_t i = 2; i < h.size(); ++i) sum = static_cast<uint8_t>(sum + h[i]);
  h[1] = sum;
  h.insert(h.end(), packed.begin(), packed.end());
  return h;
}

int run(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  // A command that did not exit normally gives -1, which no real exit status (0 to 255) can equal.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(Lh4Lhasa, LhasaTestsAndExtractsOurStreams) {
  // A missing tool fails the test rather than skipping it, so the independent check cannot drop
  // out unnoticed.
  if (std::FILE* f = std::fopen(kLha, "rb")) {
    std::fclose(f);
  } else {
    FAIL() << "lhasa is not installed (scripts/setup.sh installs it)";
  }
  auto inputs = test::sampleInputs();
  inputs.emplace_back("big records", test::recordData(6 << 20, 77));
  int index = 0;
  for (const auto& [what, data] : inputs) {
    for (int level : {0, 1}) {
      // The same stream is offered under both labels: -lh5- shares the coding of -lh4- and only
      // widens the window from 4 to 8 KiB, so its decoder must read our streams too.
      for (const char* method : {"-lh5-", "-lh4-"}) {
        SCOPED_TRACE(what + " level " + std::to_string(level) + " " + method);
        // A new folder for each pass, so that a file extracted earlier cannot stand in for this
        // one.
        test::TempDir dir;
        const std::vector<uint8_t> packed = lh4Compress(data.data(), data.size());
        const std::string name = "f" + std::to_string(index++) + ".dat";  // level 0 names are folded to lower case
        std::vector<uint8_t> arc = lhaMember(level, method, name, data, packed);
        arc.push_back(0);  // end of archive
        const std::string arcPath = dir.file("t.lzh");
        {
          // The inner block closes the stream, so all bytes are written out before the other
          // process opens the archive.
          std::ofstream out(arcPath, std::ios::binary);
          out.write(reinterpret_cast<const char*>(arc.data()), static_cast<std::streamsize>(arc.size()));
        }
        const std::string log = dir.file("log.txt");
        EXPECT_EQ(run(std::string(kLha) + " t '" + arcPath + "' >'" + log + "' 2>&1"), 0);
        const std::vector<uint8_t> report = readAll(log);
        const std::string text(report.begin(), report.end());
        // The report is searched as well, so a CRC complaint counts even beside an exit status of
        // 0.
        EXPECT_EQ(text.find("CRC error"), std::string::npos) << text;
        // Extracts with overwriting forced, quietly, into the folder x. A failure stops the test
        // here, since there would be no output worth comparing.
        ASSERT_EQ(run(std::string(kLha) + " xfqw='" + dir.file("x") + "' '" + arcPath + "' >'" + log + "' 2>&1"), 0);
        EXPECT_EQ(readAll(dir.file("x/" + name)), data);
        if (method[3] == '4') break;  // one -lh4- label check per input is enough
      }
    }
  }
}

TEST(Lh4Lhasa, LhasaNoticesADamagedStream) {
  if (std::FILE* f = std::fopen(kLha, "rb")) {
    std::fclose(f);
  } else {
    FAIL() << "lhasa is not installed (scripts/setup.sh installs it)";
  }
  // The oracle must be able to fail: a flipped bit inside our stream.
  const std::vector<uint8_t> data = test::textData(50000);
  std::vector<uint8_t> packed = lh4Compress(data.data(), data.size());
  // The bit is flipped before wrapping, while the CRC is taken from the undamaged data and the
  // header checksum stays right, so only the stream itself can be objected to.
  packed[packed.size() / 2] ^= 0x10;
  test::TempDir dir;
  std::vector<uint8_t> arc = lhaMember(0, "-lh5-", "BAD.DAT", data, packed);
  arc.push_back(0);
  {
    std::ofstream out(dir.file("b.lzh"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(arc.data()), static_cast<std::streamsize>(arc.size()));
  }
  const std::string log = dir.file("log.txt");
  const int rc = run(std::string(kLha) + " t '" + dir.file("b.lzh") + "' >'" + log + "' 2>&1");
  const std::vector<uint8_t> report = readAll(log);
  const std::string text(report.begin(), report.end());
  // Either sign will do: a non-zero exit status, or a report without OK.
  EXPECT_TRUE(rc != 0 || text.find("OK") == std::string::npos) << text;
}

}  // namespace
}  // namespace vr::arq
