/*
 * Looks up files embedded in this test program, by number and type or by name and type, and
 * compares their bytes with the sources or with known text.
 */
#include "platform/vrresource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vr {
namespace {

// A file that cannot be opened gives an empty string, so the caller checks for that before
// comparing.
std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(vrTestCurrentSourceDir()) + "/testdata/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// This test program embeds testdata/ files (see CMakeLists.txt).
TEST(ResourceTest, EmbeddedFileIsFoundByIdAndTypeByteForByte) {
  // The type is asked for in lower case and stored as "XSL": types match whatever their case.
  const EmbeddedResource* r = findResource(466, "xsl");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "sample.xsl");
  EXPECT_STREQ(r->type, "XSL");
  const std::string expected = sourceFile("sample.xsl");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data), r->size), expected);
}

TEST(ResourceTest, NamesTypesAndMisses) {
  const EmbeddedResource* r = findResourceByName("OTHER", "raw");
  ASSERT_NE(r, nullptr);
  // A resource known only by name carries id 0, which is why a search for id 0 below must find
  // nothing even though this entry has type RAW.
  EXPECT_EQ(r->id, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data), r->size), "bin");
  EXPECT_EQ(findResource(466, "BITMAP"), nullptr);
  EXPECT_EQ(findResource(467, "XSL"), nullptr);
  EXPECT_EQ(findResource(0, "RAW"), nullptr);  // id 0 means none
  // Compares the pointers: both lookups must lead to the same entry, not to two equal ones.
  EXPECT_EQ(findResourceByName("sample.xsl", "XSL"), findResource(466, "XSL"));
}

}  // namespace
}  // namespace vr
