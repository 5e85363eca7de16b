// The conflict-of-interest words: keys, the word reader, phonetic keys and
// the exclusion list.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "casemgmt/vlconchk.h"
#include "support/tempdir.h"

namespace vr::test {
namespace {

// The location bytes come first because buildConChkKey takes them as input. It gets a bare pointer
// and no length, so the vector must already have kConChkKeyLen bytes.
std::vector<uint8_t> keyOf(const std::string& word, int area, int file, int32_t seqNo) {
  uint8_t location[kConChkLocationLen];
  buildConChkLocationKey(location, area, file, seqNo);
  std::vector<uint8_t> key(kConChkKeyLen);
  buildConChkKey(key.data(), word, location);
  return key;
}

TEST(VLConChk, KeyBytes) {
  // The layout is the word, a zero byte, one byte each for area 0 and file 3, then the sequence
  // number 7 in four bytes. Blanks fill the rest up to the fixed key length.
  std::vector<uint8_t> acme = {'A', 'C', 'M', 'E', 0, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07};
  acme.resize(kConChkKeyLen, ' ');
  EXPECT_EQ(keyOf("ACME", 0, 3, 7), acme);
  // Location bytes: low bytes of area and file, sequence number high first.
  const std::vector<uint8_t> k = keyOf("x", 0x102, 0x1FF, 0x01020304);
  // The word goes in as a lower-case x, so the key stores words in upper case.
  EXPECT_EQ(k[0], 'X');
  EXPECT_EQ(std::vector<uint8_t>(k.begin() + 1, k.begin() + 8),
            (std::vector<uint8_t>{0, 0x02, 0xFF, 0x01, 0x02, 0x03, 0x04}));
  // A 40-letter word keeps 29 letters and leaves no room for blanks.
  const std::vector<uint8_t> longKey = keyOf(std::string(40, 'q'), 1, 2, 3);
  EXPECT_EQ(std::string(longKey.begin(), longKey.begin() + 29), std::string(29, 'Q'));
  EXPECT_EQ(longKey[29], 0);
  // 29 letters, the zero byte, area, file and four sequence bytes make 36, so index 35 holds the
  // low byte of sequence number 3.
  EXPECT_EQ(longKey[35], 3);
}

TEST(VLConChk, WordReader) {
  // One ending 's is cut, and only once: O'Neil's's gives O'Neil's, while a lone 's stays a word.
  // Dots, hyphens and underscores count inside a word, but a closing dot or comma is dropped.
  // Letters keep their case.
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Smith's, Jones.", {"Smith", "Jones"}},
      {"....", {}},
      {"O'Neil's's", {"O'Neil's"}},
      {"SMITH'S.", {"SMITH"}},
      {"CO.", {"CO"}},
      {"  a-b_c  x's it's 's", {"a-b_c", "x", "it", "'s"}},
      {"(555) 123-4567 e-mail: a.b@c.d", {"555", "123-4567", "e-mail", "a.b", "c.d"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The reader moves the cursor itself, so the loop ends when it returns false; for "" and
    // "...." that is the first call.
    std::vector<std::string> words;
    const char* cursor = c.text;
    std::string w;
    while (nextConChkWord(cursor, w)) words.push_back(w);
    EXPECT_EQ(words, c.words);
  }
}

TEST(VLConChk, PhoneticKeys) {
  // The digit 0 stands for the TH sound, as in SM0 for smith. Vowels survive only at the front, X
  // is S at the front and KS elsewhere, and leading digits are skipped. ABCDEFGHIJ stops at five
  // characters, ABKTF.
  const struct {
    const char* word;
    const char* key;
  } cases[] = {
      {"THOMAS", "0MS"},  {"KNIGHT", "NT"},  {"NIGHT", "NT"},     {"HIGH", "HK"},        {"PHILLIPS", "FLPS"},
      {"XAVIER", "SFR"},  {"AXE", "AKS"},    {"CHARLES", "KRLS"}, {"CHRIS", "XRS"},      {"SCHMIDT", "SKMTT"},
      {"BAXTER", "BKSTR"}, {"TCHAIKOVSKY", "XKFSK"}, {"SIGNED", "SNT"}, {"LAMB", "LM"}, {"AEON", "EN"},
      {"smith", "SM0"},   {"12Wright", "RT"}, {"ABCDEFGHIJ", "ABKTF"}, {"FOXX", "FKS"}, {"AXXAX", "AKSKS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    std::string key;
    EXPECT_TRUE(phoneticKey(c.word, key));
    EXPECT_EQ(key, c.key);
  }
  // The old text shows that a word without letters clears the key as well as returning false.
  std::string key = "old";
  EXPECT_FALSE(phoneticKey("12345", key));
  EXPECT_EQ(key, "");
  EXPECT_FALSE(phoneticKey("", key));
}

TEST(VLConChk, ExclusionList) {
  TempDir dir;
  const std::string path = dir.file("COIEXCLD.TXT");
  // Binary mode keeps the mixed line ends as written. The stream is a temporary, so it is closed
  // and flushed before the list reads the file.
  std::ofstream(path, std::ios::binary) << "THE\r\nOF\n\nTHE\nlower\n" << std::string(300, 'Z') << "\n";
  VLConChkExcludeList list;
  ASSERT_TRUE(list.initExcludeList(path));
  // The list is sorted by byte value, so upper case precedes lower case; the blank line and the
  // second THE are gone. The 300-letter line is split into 255 and 45 letters, and the shorter
  // piece sorts first.
  EXPECT_EQ(list.words(), (std::vector<std::string>{"OF", "THE", std::string(45, 'Z'), std::string(255, 'Z'), "lower"}));
  EXPECT_TRUE(list.contains("THE"));
  EXPECT_FALSE(list.contains("the"));
  EXPECT_TRUE(list.contains("ANDANY"));
  EXPECT_TRUE(list.contains("XLASTWORD"));
  EXPECT_FALSE(list.contains("SMITH"));
  EXPECT_FALSE(list.initExcludeList(dir.file("missing.txt")));
  EXPECT_TRUE(list.words().empty());
  // The failed load has emptied words(), yet AND is still excluded: some words apply without any
  // file and are not listed by words().
  EXPECT_TRUE(list.contains("AND"));
  // Named as the program names it ("VLSYSTEM\COIEXCLD.TXT"), in another
  // case than the folder holds it: found.
  std::filesystem::create_directory(dir.file("vlsystem"));
  std::ofstream(dir.file("vlsystem/coiexcld.txt"), std::ios::binary) << "ESTATE\r\n";
  ASSERT_TRUE(list.initExcludeList(dir.file("VLSYSTEM") + "\\COIEXCLD.TXT"));
  EXPECT_EQ(list.words(), std::vector<std::string>{"ESTATE"});
}

// Each test runs with a temporary folder as the working folder, because deleteConflictFiles
// resolves an empty or relative folder from there.
class VLConChkFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(data_.path());
    std::filesystem::create_directories("VLSYSTEM/ATTIDX");
    std::filesystem::create_directories("VLSYSTEM/DOCIDX");
  }
  // The old working folder is restored here, before data_ is destroyed, so the process is not left
  // standing in the temporary folder.
  void TearDown() override { std::filesystem::current_path(previous_); }
  static void touch(const std::string& path) { std::ofstream(path) << "x"; }
  // The ATTIDX and DOCIDX folders must exist beforehand: an ofstream creates no folders and would
  // fail silently.
  static void fill(const std::string& folder) {
    for (const char* name : {"COIMAIN.IDX", "COIPHON.IDX", "COIMAINW.IDX", "COIPHONW.IDX", "VLCLIENT.DAT"}) {
      touch(folder + "/VLSYSTEM/" + name);
    }
    touch(folder + "/VLSYSTEM/ATTIDX/a.idx");
    touch(folder + "/VLSYSTEM/DOCIDX/d.idx");
  }
  // Which of the files fill writes are still there.
  static std::string left(const std::string& folder) {
    std::string out;
    // This order fixes the order of names in the strings the tests compare with.
    for (const char* name : {"COIMAIN.IDX", "COIPHON.IDX", "COIMAINW.IDX", "COIPHONW.IDX", "VLCLIENT.DAT",
                             "ATTIDX/a.idx", "DOCIDX/d.idx"}) {
      if (std::filesystem::exists(folder + "/VLSYSTEM/" + name)) out += std::string(out.empty() ? "" : " ") + name;
    }
    return out;
  }
  TempDir data_;
  std::filesystem::path previous_;
};

// An empty folder is the working folder; only the selected features' files
// go; the case-management data stays.
TEST_F(VLConChkFilesTest, DeletesTheSelectedIndexFiles) {
  fill(".");
  EXPECT_TRUE(deleteConflictFiles(true, false, false, ""));
  EXPECT_EQ(left("."), "VLCLIENT.DAT ATTIDX/a.idx DOCIDX/d.idx");
  // The second flag empties ATTIDX and the third DOCIDX, but the folders themselves stay.
  EXPECT_TRUE(deleteConflictFiles(false, true, true, ""));
  EXPECT_EQ(left("."), "VLCLIENT.DAT");
  EXPECT_TRUE(std::filesystem::is_directory("VLSYSTEM/ATTIDX"));
  // A subfolder with or without its backslash.
  std::filesystem::create_directories("SUB/VLSYSTEM/ATTIDX");
  std::filesystem::create_directories("SUB/VLSYSTEM/DOCIDX");
  fill("SUB");
  EXPECT_TRUE(deleteConflictFiles(true, true, false, "SUB"));
  EXPECT_EQ(left("SUB"), "VLCLIENT.DAT DOCIDX/d.idx");
}

// A folder outside the data folder is refused and keeps its files, whether
// named absolutely or climbing out.
TEST_F(VLConChkFilesTest, RefusesFoldersOutsideTheDataFolder) {
  std::filesystem::create_directories("DATA/VLSYSTEM/ATTIDX");
  std::filesystem::create_directories("DATA/VLSYSTEM/DOCIDX");
  fill("DATA");
  std::filesystem::create_directories("OTHER/VLSYSTEM/ATTIDX");
  std::filesystem::create_directories("OTHER/VLSYSTEM/DOCIDX");
  fill("OTHER");
  const std::string all = "COIMAIN.IDX COIPHON.IDX COIMAINW.IDX COIPHONW.IDX VLCLIENT.DAT ATTIDX/a.idx DOCIDX/d.idx";
  // DATA now becomes the data folder, which makes OTHER a sibling outside it although both lie in
  // the same temporary folder.
  std::filesystem::current_path("DATA");
  const std::string other = (std::filesystem::current_path().parent_path() / "OTHER").string();
  EXPECT_FALSE(deleteConflictFiles(true, true, true, other));
  EXPECT_FALSE(deleteConflictFiles(true, true, true, "..\\OTHER\\"));
  EXPECT_FALSE(deleteConflictFiles(true, true, true, "\\"));
  EXPECT_EQ(left(other), all);
  // A refused call must not fall back to the working folder, so DATA's own files are checked too.
  EXPECT_EQ(left("."), all);
  // The data folder named absolutely is inside.
  EXPECT_TRUE(deleteConflictFiles(true, false, false, std::filesystem::current_path().string()));
  EXPECT_EQ(left("."), "VLCLIENT.DAT ATTIDX/a.idx DOCIDX/d.idx");
}

}  // namespace
}  // namespace vr::test
