/*
 * Checks that version details written into a program file can be found again. There are two
 * carriers: a checksummed block that may sit anywhere in the file, and the version resource of a
 * Windows PE file. The tests build files with the encoders, surround them with filler or damage
 * them at known offsets, then read them back through the file reader or the parsers. A failed
 * search returns false, or size 0, and one test also checks that it leaves the output as it was.
 */
#include "platform/vrversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "support/tempdir.h"

namespace vr {
namespace {

// File and product version differ so that mixing them up would show. The last string holds bytes
// above 0x7F and a backslash, which must come back unchanged.
ProgramVersionInfo sample() {
  ProgramVersionInfo v;
  v.fileVersion = {15, 1, 5, 661};
  v.productVersion = {15, 1, 0, 0};
  v.strings = {{kVerCompanyName, "Ardox Software"},
               {kVerFileDescription, "Version 15 Conversion"},
               {kVerFileVersion, "15.1.5.661"},
               {kVerReleaseDate, "06/30/2015"},
               {"Comments", std::string("quote \x93x\x94 and \\ backslash")}};
  return v;
}

class VersionFileTest : public ::testing::Test {
 protected:
  // Writes a "program file": filler, then the given parts.
  std::string write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned. Writing to a name again replaces the old content.
    std::ofstream(dir_.file(name), std::ios::binary) << content;
    return dir_.file(name);
  }
  test::TempDir dir_;
};

TEST(VersionBlockTest, EncodedBlockReadsBack) {
  const ProgramVersionInfo in = sample();
  const std::string block = encodeVersionBlock(in);
  ProgramVersionInfo out;
  uint32_t size = 0;
  ASSERT_TRUE(findVersionBlock("junk" + block + "more junk", &out, &size));
  // The size covers the block alone, without the junk on either side.
  EXPECT_EQ(size, block.size());
  EXPECT_EQ(out.fileVersion, in.fileVersion);
  EXPECT_EQ(out.productVersion, in.productVersion);
  EXPECT_EQ(out.strings, in.strings);
  EXPECT_EQ(out.fileVersionText(), "15.1.5.661");
  EXPECT_EQ(out.productVersionText(), "15.1.0.0");
  // Two 16-bit parts share a word, the first in the upper half: 15 and 1 give 0x000F0001. Below, 5
  // and 661 (0x295) give 0x00050295.
  EXPECT_EQ(out.fileVersionMS(), 0x000F0001u);
  EXPECT_EQ(out.fileVersionLS(), 0x00050295u);
  EXPECT_EQ(out.string("companyname"), "Ardox Software");
  // A missing string reads as empty; findString is the call that tells missing from empty, and it
  // takes a null output when only that answer is wanted.
  EXPECT_EQ(out.string("Missing"), "");
  EXPECT_FALSE(out.findString("Missing", nullptr));
}

TEST(VersionBlockTest, DamagedBlocksAreSkipped) {
  const std::string good = encodeVersionBlock(sample());
  ProgramVersionInfo other = sample();
  // Another version number, so that taking the damaged block by mistake would show in the text.
  other.fileVersion = {1, 2, 3, 4};
  std::string bad = encodeVersionBlock(other);
  bad[bad.size() / 2] ^= 0x01;  // checksum no longer fits
  ProgramVersionInfo out;
  // A block that fails its check must not end the search: the whole one behind it is still found.
  ASSERT_TRUE(findVersionBlock(bad + good, &out));
  EXPECT_EQ(out.fileVersionText(), "15.1.5.661");
  EXPECT_FALSE(findVersionBlock(bad, &out));
  EXPECT_FALSE(findVersionBlock(good.substr(0, good.size() - 1), &out));  // cut short
  std::string huge = good;
  // Makes the four bytes from offset 16 read 0x7FFFFFFF, low byte first. The search must refuse
  // the block without following such a number past the end of the data.
  huge[16] = '\xFF', huge[17] = '\xFF', huge[18] = '\xFF', huge[19] = '\x7F';
  EXPECT_FALSE(findVersionBlock(huge, &out));
}

TEST_F(VersionFileTest, ProgramFileCarryingABlockIsRead) {
  const std::string path = write("PROG.EXE", std::string(5000, '\x90') + encodeVersionBlock(sample()) +
                                                 std::string(300, '\0'));
  ProgramVersionInfo out;
  ASSERT_TRUE(readVersionInfo(path, &out));
  EXPECT_EQ(out.fileVersionText(), "15.1.5.661");
  EXPECT_EQ(out.string(kVerReleaseDate), "06/30/2015");
  // The 5300 bytes of filler around the block are not counted.
  EXPECT_EQ(versionInfoSize(path), encodeVersionBlock(sample()).size());
  // Found through the path layer whatever the case of the name.
  EXPECT_TRUE(readVersionInfo(dir_.str() + "\\prog.exe", &out));
}

TEST_F(VersionFileTest, BlockAcrossReadPiecesIsFound) {
  // The reader takes large files in 1 MiB pieces; put the block across the
  // first boundary, and its marker across it too.
  const std::string block = encodeVersionBlock(sample());
  // The block starts at 1,048,546 and then at 1,048,568, leaving 30 and then 8 of its bytes in the
  // first piece, so neither piece alone is enough.
  for (size_t before : {size_t(1 << 20) - 30, size_t(1 << 20) - 8}) {
    const std::string path = write("big.exe", std::string(before, 'A') + block + "tail");
    ProgramVersionInfo out;
    ASSERT_TRUE(readVersionInfo(path, &out)) << before;
    EXPECT_EQ(out.strings, sample().strings);
  }
}

TEST_F(VersionFileTest, FilesWithoutBlockHaveNone) {
  ProgramVersionInfo out;
  // Set beforehand so that a failed read that clears or changes the output is noticed.
  out.fileVersion = {9, 9, 9, 9};
  const std::string plain = write("plain.exe", std::string(70000, 'x'));
  EXPECT_FALSE(readVersionInfo(plain, &out));
  EXPECT_EQ(versionInfoSize(plain), 0u);
  EXPECT_EQ(out.fileVersionText(), "9.9.9.9");  // left alone
  EXPECT_FALSE(readVersionInfo(write("empty.exe", ""), &out));
  EXPECT_FALSE(readVersionInfo(dir_.file("absent.exe"), &out));
  EXPECT_EQ(versionInfoSize(dir_.file("absent.exe")), 0u);
}

// ---- Windows program files ----------------------------------------------------------

// Offsets in the PE files encodePeProgramFile writes: the resource
// directory's address word in the optional header, the resource section in
// the file, its data entry and the version resource itself.
constexpr size_t kResourceDirWord = 0x80 + 24 + 96 + 2 * 8;
constexpr size_t kRsrcAt = 0x400;
// 0x48 is 72 bytes, the room of three nested resource directories with a 16-byte header and one
// 8-byte entry each.
constexpr size_t kDataEntryAt = kRsrcAt + 0x48;
// A data entry is 16 bytes long, so the version resource follows at 0x58.
constexpr size_t kResourceAt = kRsrcAt + 0x58;

// Overwrites four bytes in place, low byte first as PE files store numbers: 0x90000 becomes 00 00
// 09 00. The string must already reach to at + 3.
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST_F(VersionFileTest, WindowsProgramFileGivesItsVersionResource) {
  const ProgramVersionInfo info = sample();
  const std::string pe = encodePeProgramFile(&info) + std::string(3000, 'z');
  const std::string resource = encodeWindowsVersionResource(sample());
  // Ties the offsets above to what the encoder really writes; if its layout changes, this fails
  // before the damage tests start changing the wrong bytes.
  ASSERT_EQ(pe.compare(kResourceAt, resource.size(), resource), 0);
  const std::string path = write("XBNEW.EXE", pe);
  ProgramVersionInfo out;
  ASSERT_TRUE(readVersionInfo(path, &out));
  EXPECT_EQ(out.fileVersionText(), "15.1.5.661");
  EXPECT_EQ(out.productVersionText(), "15.1.0.0");
  EXPECT_EQ(out.fileVersionMS(), 0x000F0001u);
  EXPECT_EQ(out.strings, sample().strings);
  EXPECT_EQ(versionInfoSize(path), resource.size());
  // The fixed part where resource compilers put it, after the 32-bit
  // aligned key, with its signature.
  ASSERT_GE(resource.size(), 40u + 52u);
  // The header takes 6 bytes and the key VS_VERSION_INFO with its NUL 32, which makes 38, rounded
  // up to 40. The signature 0xFEEF04BD is stored low byte first, so BD comes first and FE last.
  EXPECT_EQ(static_cast<uint8_t>(resource[40]), 0xBD);
  EXPECT_EQ(static_cast<uint8_t>(resource[43]), 0xFE);
}

TEST_F(VersionFileTest, DamagedWindowsProgramFilesAreReadWhereTheBlockCanBeFound) {
  const ProgramVersionInfo info = sample();
  const std::string good = encodePeProgramFile(&info);
  // The found column shows the rule: broken directory data does not matter while the resource
  // itself is whole, because it can still be found at a 4-byte boundary. In the two plain files it
  // starts at 2 + 98 = 100, which is a multiple of 4, and at 99, which is not.
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    bool found;
  } cases[] = {
      {"no resources", [] { return encodePeProgramFile(nullptr); }, false},
      {"resource directory outside the file",
       [&] {
         std::string b = good;
         put32(b, kResourceDirWord, 0x90000);
         return b;
       },
       true},
      {"data entry larger than its section",
       [&] {
         std::string b = good;
         // The second word of a data entry is the size; the first is the address and stays
         // correct.
         put32(b, kDataEntryAt + 4, 0x7FFFFFF0);
         return b;
       },
       true},
      {"resource cut short", [&] { return good.substr(0, kResourceAt + 60); }, false},
      {"directory cut short", [&] { return good.substr(0, kRsrcAt + 20); }, false},
      {"block at a 4-byte boundary of a file that is no PE file",
       [] { return "MZ" + std::string(98, '\0') + encodeWindowsVersionResource(sample()); }, true},
      {"block off the 4-byte boundary",
       [] { return "MZ" + std::string(97, '\0') + encodeWindowsVersionResource(sample()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("damaged.exe", c.bytes());
    ProgramVersionInfo out;
    ASSERT_EQ(readVersionInfo(path, &out), c.found);
    if (c.found) {
      EXPECT_EQ(out.fileVersionText(), "15.1.5.661");
      EXPECT_EQ(out.strings, sample().strings);
    }
  }
  // Cut anywhere, a file never reads past its end (sanitizers watch) and
  // gives the version only while the block is whole.
  for (size_t len = 0; len <= good.size(); len += 7) {
    // Steps of 7 make the cuts fall on every remainder of 4, not just on aligned lengths.
    ProgramVersionInfo out;
    const bool found = readVersionInfo(write("cut.exe", good.substr(0, len)), &out);
    if (found) EXPECT_EQ(out.fileVersionText(), "15.1.5.661") << len;
    // Below this length the resource is incomplete and must not be found. From there on nothing is
    // demanded, except that a version that is found is the right one.
    if (len < kResourceAt + encodeWindowsVersionResource(sample()).size()) EXPECT_FALSE(found) << len;
  }
}

TEST(VersionBlockTest, FixedPartIsFoundInFourByteStepsAndNeedsItsSignature) {
  const std::string resource = encodeWindowsVersionResource(sample());
  ProgramVersionInfo out;
  ASSERT_TRUE(parseWindowsVersionResource(resource, &out));
  EXPECT_EQ(out.fileVersion, sample().fileVersion);
  // Without the signature there is no version; a signature off the 4-byte
  // steps is not one.
  std::string unsigned_ = resource;
  // Clears the first byte of the signature at offset 40 and leaves everything else valid.
  unsigned_[40] = 0;
  EXPECT_FALSE(parseWindowsVersionResource(unsigned_, &out));
  // Two bytes in front move the signature from 40 to 42, between the 4-byte steps, and put zeros
  // where the length is declared.
  const std::string shifted = std::string(2, '\0') + resource;  // no declared length either
  EXPECT_FALSE(parseWindowsVersionResource(shifted, &out));
  EXPECT_FALSE(parseWindowsVersionResource("", &out));
}

// This test program is built with vr_embed_version (see CMakeLists.txt).
TEST(OwnVersionTest, RunningProgramFindsItsEmbeddedBlock) {
  // Reads the running test program itself, so this covers the way from the build settings to the
  // finished file. The quotes in the company name and the '=' inside "a=b" must survive that way.
  ProgramVersionInfo own;
  ASSERT_TRUE(readOwnVersionInfo(&own));
  EXPECT_EQ(own.fileVersionText(), "15.1.5.661");
  EXPECT_EQ(own.productVersionText(), "15.1.0.0");
  EXPECT_EQ(own.string(kVerFileVersion), "15.1.5.661");
  EXPECT_EQ(own.string(kVerCompanyName), "Ardox \"Test\" Co.");
  EXPECT_EQ(own.string(kVerReleaseDate), "06/30/2015");
  EXPECT_EQ(own.string("SpecialBuild"), "a=b");
}

}  // namespace
}  // namespace vr
