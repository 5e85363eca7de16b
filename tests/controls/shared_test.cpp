// The directory list filler, the folder field, the start-time countdown,
// the printer profile and the expression pickers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/vrfileutil.h"
#include "core/vrobject.h"
#include "support/tempdir.h"
#include "ui/controls/ctlcore/vrdirlist.h"
#include "ui/controls/ctlcore/vrshared.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

// Runs in a folder and puts the old one back.
class InFolder {
 public:
  explicit InFolder(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(FillListDir, AddsOnceAndKeepsEarlierEntries) {
  test::TempDir dir;
  touch(dir.path() / "a.txt");
  touch(dir.path() / "b.txt");
  touch(dir.path() / "c.dat");
  touch(dir.path() / ".hidden.txt");
  // A path from the root needs a drive; "T:\\" names the folder.
  setenv("VRX_DRIVE_T", dir.str().c_str(), 1);
  const std::string prefix = "T:\\";
  std::vector<std::string> names = {prefix + ".keep"};
  VectorDirList list(&names);
  ASSERT_TRUE(fillListDir(prefix + "*.txt", list));
  ASSERT_TRUE(fillListDir(prefix + "*.TXT", list));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{prefix + ".keep", prefix + "a.txt", prefix + "b.txt"}));
  std::vector<std::string> none;
  VectorDirList empty(&none);
  EXPECT_TRUE(fillListDir(prefix + "*.zzz", empty));
  EXPECT_TRUE(none.empty());
  unsetenv("VRX_DRIVE_T");
}

TEST(FillListDir, RootedPatternTakesTheCurrentDrive) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "data");
  touch(dir.path() / "data" / "a.txt");
  setenv("VRX_DRIVE_C", dir.str().c_str(), 1);
  std::vector<std::string> names;
  VectorDirList list(&names);
  {
    InFolder in(dir.path());
    EXPECT_TRUE(fillListDir("\\data\\*.txt", list));
    EXPECT_TRUE(fillListDir("\\data\\*.txt", list));
  }
  unsetenv("VRX_DRIVE_C");
  EXPECT_EQ(names, (std::vector<std::string>{"C:\\data\\a.txt"}));
  InFolder in(dir.path());
  EXPECT_FALSE(fillListDir("\\data\\*.txt", list));
}

TEST(DirField, InsideTheWorkingFolder) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "work" / "Sub");
  fs::create_directories(dir.path() / "elsewhere");
  InFolder in(dir.path() / "work");
  const std::string cwd = vrGetCWD();
  DirFieldRules rules;
  rules.insideWorkingFolder = true;
  std::string msg, last;
  std::string t = cwd + "Sub";
  EXPECT_TRUE(validateDirField(t, rules, &msg, &last)) << msg;
  EXPECT_EQ(t, "Sub\\");
  EXPECT_EQ(last, "Sub\\");
  // A path that climbs out through ".." does not lie below the folder.
  t = cwd + "../elsewhere";
  EXPECT_FALSE(validateDirField(t, rules, &msg, &last));
  EXPECT_EQ(msg, "You must select a directory at or below \"" + cwd + "\".");
  t = cwd + "./Sub/../Sub";
  EXPECT_TRUE(validateDirField(t, rules, &msg, &last)) << msg;
  EXPECT_EQ(t, "Sub\\");
  t = cwd.substr(0, cwd.size() - 1) + "x/Sub";  // same prefix, other folder
  EXPECT_FALSE(validateDirField(t, rules, &msg, &last));
  t = "";
  EXPECT_FALSE(validateDirField(t, rules, &msg, &last));
  EXPECT_EQ(msg, "Blank directory is not allowed.");
}

TEST(DirField, LengthMissingAndCreate) {
  test::TempDir dir;
  DirFieldRules rules;
  std::string msg;
  std::string t = dir.str() + "/abc";
  rules.maxLength = static_cast<int>(t.size());
  EXPECT_FALSE(validateDirField(t, rules, &msg, nullptr));
  EXPECT_EQ(msg, "Directory name too long.");
  rules.maxLength = 260;
  t = dir.str() + "/new/deeper";
  EXPECT_FALSE(validateDirField(t, rules, &msg, nullptr));
  EXPECT_EQ(msg, "Path does not exist.");
  rules.createWhenMissing = 1;
  std::string asked;
  rules.confirmCreate = [&](const std::string& q) {
    asked = q;
    return false;
  };
  EXPECT_FALSE(validateDirField(t, rules, &msg, nullptr));
  EXPECT_EQ(msg, "");
  EXPECT_EQ(asked, "Path is not found.\nDo you want to create it?");
  rules.confirmCreate = [](const std::string&) { return true; };
  EXPECT_TRUE(validateDirField(t, rules, &msg, nullptr)) << msg;
  EXPECT_TRUE(fs::is_directory(dir.path() / "new" / "deeper"));
  EXPECT_EQ(chosenDirectory("/a/b"), "/a/b/");
  EXPECT_EQ(chosenDirectory("C:\\a"), "C:\\a\\");
}

SystemTime at(int h, int m, int s) {
  SystemTime t;
  t.wYear = 2009, t.wMonth = 6, t.wDay = 10, t.wHour = uint16_t(h), t.wMinute = uint16_t(m), t.wSecond = uint16_t(s);
  return t;
}

TEST(StartTime, CountsDownAndEnds) {
  StartTimeCountdown c;
  c.startHour = 14, c.startMinute = 30;
  EXPECT_FALSE(c.tick(at(14, 29, 30)));
  EXPECT_EQ(c.hoursLeft + ":" + c.minutesLeft + ":" + c.secondsLeft, " 0:00:30");
  EXPECT_EQ(c.startHour12 + ":" + c.startMinuteText + " " + c.startAmPm, " 2:30 PM");
  EXPECT_TRUE(c.tick(at(14, 30, 0)));
  EXPECT_EQ(c.state, 2);
  StartTimeCountdown d;
  d.startHour = 9;
  EXPECT_FALSE(d.tick(at(10, 0, 0)));
  EXPECT_EQ(d.hoursLeft, "23");
}

TEST(StartTime, TickThatSkipsTheStartSecondEnds) {
  StartTimeCountdown c;
  c.startHour = 14, c.startMinute = 30;
  EXPECT_FALSE(c.tick(at(14, 29, 59)));
  EXPECT_TRUE(c.tick(at(14, 30, 1)));
  EXPECT_EQ(c.state, 2);
}

TEST(PrinterProfile, DefaultsAndRoundTrip) {
  std::unique_ptr<VrObject> made(VrRuntimeClass::CreateObject("PrinterProfile"));
  ASSERT_NE(made, nullptr);
  auto* p = static_cast<PrinterProfile*>(made.get());
  EXPECT_EQ(p->settings, (std::array<int32_t, 16>{1, 3, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 20, 40, 1000, 1000}));
  EXPECT_EQ(PrinterProfile::GetThisClass()->schema, 1u);
  for (int i = 0; i < 16; ++i) p->settings[size_t(i)] = i * 1000 - 7;
  std::vector<uint8_t> bytes;
  {
    VrArchive ar(VrArchive::store, bytes);
    p->Serialize(ar);
  }
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes[0], 0xF9);  // -7 little-endian
  EXPECT_EQ(bytes[3], 0xFF);
  PrinterProfile q;
  VrArchive in(bytes.data(), bytes.size());
  q.Serialize(in);
  EXPECT_EQ(q.settings, p->settings);
  EXPECT_FALSE(VRSysTray::GetThisClass()->IsSerializable());
  EXPECT_STREQ(VRSysTray::GetThisClass()->className, "VRSysTray");
}

TEST(ExpressionPickers, Rows) {
  EXPECT_EQ(expressionOperatorRows(1357).size(), 17u);
  EXPECT_EQ(expressionOperatorRows(1351), (std::vector<std::string>{"+        \tAddition"}));
  const std::vector<ExprFunction> cat = {{"ABS", 1}, {"LEFT", 2}, {"ABSX", 1}, {"NOW", 3}, {"TODAY", 4}, {"abs", 2}};
  EXPECT_EQ(expressionFunctionRows(cat, 1356), (std::vector<std::string>{"ABS", "ABSX", "LEFT", "NOW", "TODAY"}));
  EXPECT_EQ(expressionFunctionRows(cat, 1348), (std::vector<std::string>{"LEFT", "abs"}));
}

TEST(FieldMap, RowsAndEditorItems) {
  using R = std::vector<std::string>;
  struct Case {
    const char* names;
    int rows;
    R want;
  } cases[] = {
      {"Name|Address|City", 2, R{"Name", "Address"}},
      {"Name|Address", 5, R{"Name", "Address"}},
      {"Name||City", 3, R{"Name", "", "City"}},
      {"", 3, R{}},
      {"Name|Address", 0, R{}},
  };
  for (const Case& c : cases) EXPECT_EQ(fieldmap::loadRows(c.names, c.rows), c.want) << c.names << " " << c.rows;

  const R items = fieldmap::editorItems("Name|Address|City");
  EXPECT_EQ(items, (R{"", "Name", "Address", "City"}));
  EXPECT_EQ(fieldmap::editorSelection(items, "City"), 3);
  EXPECT_EQ(fieldmap::editorSelection(items, "cITY"), 3);  // compared without case
  EXPECT_EQ(fieldmap::editorSelection(items, "Cit"), 0);   // whole text only
  EXPECT_EQ(fieldmap::editorSelection(items, "Zip"), 0);
  EXPECT_EQ(fieldmap::editorSelection(items, ""), 0);

  R rows{"Name", "Address"};
  fieldmap::commitEdit(rows, 1, "City", true);
  EXPECT_EQ(rows, (R{"Name", "Address"}));
  fieldmap::commitEdit(rows, 1, "City", false);
  EXPECT_EQ(rows, (R{"Name", "City"}));
  fieldmap::commitEdit(rows, 2, "Zip", false);
  EXPECT_EQ(rows, (R{"Name", "City"}));
}

}  // namespace
}  // namespace vr
