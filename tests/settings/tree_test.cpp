// The settings tree over vrconfig, "VRX.INI" and the registry: the six value
// types in each storage, folder ownership and write-back, the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/vrcttrans.h"
#include "settings_fixture.h"

namespace vr::test {
namespace {

using namespace std::string_literals;

// One value in a folder, written by one node and read back by another.
template <class T>
void roundTrip(int scope, const std::string& folderPath, const std::string& name, const T& value,
               const T& other) {
  {
    // This folder must be gone before the second one is built, so that the value read back comes
    // from storage and not from a live node. Flags 0 keep both folders from writing anything back
    // when they go away, so the explicit write is the only one.
    ReziExFolder folder(scope, folderPath, 0);
    auto* node = new ReziExData<T>(name, value);
    ASSERT_EQ(folder.addChild(node), 1) << name;
    EXPECT_EQ(node->write(nullptr), 1) << scope << " " << name;
  }
  ReziExFolder folder(scope, folderPath, 0);
  // The node starts with other, which each call picks different from value: a read that reports
  // success but leaves the node alone fails the comparison below.
  auto* node = new ReziExData<T>(name, other);
  // The folder owns the node from here on, so nothing deletes it. A failed ASSERT only leaves this
  // helper; the calling test goes on with its next line.
  ASSERT_EQ(folder.addChild(node), 1);
  EXPECT_EQ(node->read(nullptr), 1) << scope << " " << name;
  EXPECT_EQ(node->value(), value) << scope << " " << name;
}

TEST_F(SettingsTest, SixTypesInDatabaseIniAndRegistry) {
  // Database: the record's type code and text.
  roundTrip<std::string>(2, "Prefs", "Text", "a|b c", "x");
  roundTrip<bool>(2, "Prefs", "Flag", true, false);
  roundTrip<int32_t>(2, "Prefs", "Int", -7, 1);
  roundTrip<DWORD>(2, "Prefs", "Dword", 0x80000001u, 1);  // above 2^31: read unsigned
  roundTrip<char>(2, "Prefs", "Char", 'Q', 'x');
  roundTrip<int16_t>(2, "Prefs", "Short", -5, 1);
  // Physical order is the order of the calls above. There are six value records and no folder
  // record, because a folder with flags 0 does not store itself. Folder and path are both "Prefs"
  // as the path has a single level.
  EXPECT_EQ(records(), (std::vector<std::string>{"2/Prefs/Text/Prefs:1=a|b c", "2/Prefs/Flag/Prefs:2=1",
                                                 "2/Prefs/Int/Prefs:3=-7", "2/Prefs/Dword/Prefs:4=2147483649",
                                                 "2/Prefs/Char/Prefs:5=Q", "2/Prefs/Short/Prefs:6=-5"}));

  // INI: section = the folder, key = the name.
  roundTrip<std::string>(7, "Prefs", "Text", "a b", "x");
  roundTrip<bool>(8, "Prefs", "Flag", true, false);
  roundTrip<int32_t>(7, "Prefs", "Int", -7, 1);
  roundTrip<DWORD>(7, "Prefs", "Dword", 0xFFFFFFFEu, 1);
  roundTrip<char>(7, "Prefs", "Char", static_cast<char>(-1), 'x');
  roundTrip<int16_t>(7, "Prefs", "Short", 300, 1);
  // The two arrays run in parallel. The INI texts differ from the database ones: the DWORD
  // 0xFFFFFFFE is stored as the signed "-2", the bool as "true" instead of "1", and the char as
  // its number "-1" instead of the character itself.
  const char* iniKeys[] = {"Text", "Flag", "Int", "Dword", "Char", "Short"};
  const char* iniTexts[] = {"a b", "true", "-7", "-2", "-1", "300"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rawIni("Prefs", iniKeys[i]), iniTexts[i]) << iniKeys[i];

  // Registry: "default" and a rooted path.
  roundTrip<std::string>(9, "default", "Text", "a b", "x");
  roundTrip<bool>(9, "default", "Flag", true, false);
  // The four calls spell the root in three ways, long, short and lower case; the raw reads below
  // find all four values under the one key HKEY_CURRENT_USER\Software\VRX.
  roundTrip<int32_t>(9, "HKCU|Software|VRX", "Int", -7, 1);
  roundTrip<DWORD>(9, "HKEY_CURRENT_USER|Software|VRX", "Dword", 0x80000000u, 1);
  roundTrip<char>(9, "hkcu|Software|VRX", "Char", static_cast<char>(-1), 'x');
  roundTrip<int16_t>(9, "HKCU|Software|VRX", "Short", 300, 1);
  // "default" leads to HKEY_LOCAL_MACHINE\Software\VRX. The stored size counts the closing zero,
  // so "a b" takes four bytes; the s suffix keeps that zero in the expected string.
  EXPECT_EQ(rawRegistry(HKEY_LOCAL_MACHINE, "Software\\VRX", "Text"),
            std::make_pair(uint32_t{REG_SZ}, "a b\0"s));
  EXPECT_EQ(rawRegistry(HKEY_LOCAL_MACHINE, "Software\\VRX", "Flag"),
            std::make_pair(uint32_t{REG_SZ}, "true\0"s));
  // The numeric types are stored as four bytes, lowest first: -7 is 0xFFFFFFF9, hence F9 FF FF FF.
  // The narrower types are widened with their sign: the char -1 fills all four bytes with FF, and
  // the short 300 = 0x012C becomes 2C 01 00 00.
  EXPECT_EQ(rawRegistry(HKEY_CURRENT_USER, "Software\\VRX", "Int"),
            std::make_pair(uint32_t{REG_DWORD}, "\xF9\xFF\xFF\xFF"s));
  EXPECT_EQ(rawRegistry(HKEY_CURRENT_USER, "Software\\VRX", "Dword"),
            std::make_pair(uint32_t{REG_DWORD}, "\x00\x00\x00\x80"s));
  EXPECT_EQ(rawRegistry(HKEY_CURRENT_USER, "Software\\VRX", "Char"),
            std::make_pair(uint32_t{REG_DWORD}, "\xFF\xFF\xFF\xFF"s));
  EXPECT_EQ(rawRegistry(HKEY_CURRENT_USER, "Software\\VRX", "Short"),
            std::make_pair(uint32_t{REG_DWORD}, "\x2C\x01\x00\x00"s));
  // Nothing of the INI and registry scopes reached the database.
  EXPECT_EQ(records().size(), 6u);
}

// Pins the byte layout of a stored record, which existing data files depend on: a moved or resized
// field fails here even when writing and reading still agree with each other.
TEST_F(SettingsTest, RecordImage) {
  {
    ReziExFolder folder(2, "Search", 0);
    auto* node = new ReziExData<int16_t>("Trail", -5);
    ASSERT_EQ(folder.addChild(node), 1);
    ASSERT_EQ(node->write(nullptr), 1);
  }
  ReziExFileObj f(0);
  EXPECT_EQ(f.definition()->getDescription(), "Configuration");
  f.setIndex(-1);
  ASSERT_EQ(f.stepRecord(CT_FIRST), 1);
  const uint8_t* b = f.rec()->buffer();
  EXPECT_EQ(b[2] | b[3] << 8 | b[4] << 16 | b[5] << 24, 1);  // the sequence number
  EXPECT_EQ(b[10] | b[11] << 8, 2);                          // SCOPE
  // Names fill fixed fields of 32 bytes, and the unused tail has to be zero: 6 letters and 26
  // zeros here, 5 and 27 for the next field, which starts at 12 + 32 = 44.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 12), 32), "Search"s + std::string(26, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 44), 32), "Trail"s + std::string(27, '\0'));
  EXPECT_EQ(b[76], 0);                      // OFFLINE
  EXPECT_EQ(b[77] | b[78] << 8, RZ_SHORT);  // VAL_TYPE
  // The value and the path follow each other from offset 79, each closed by a zero: "-5" takes 3
  // bytes and "Search" 7, which makes the 10 compared. The path therefore has no fixed offset; it
  // moves with the length of the value.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 79), 10), "-5\0Search\0"s);
}

TEST_F(SettingsTest, PlacesThatCannotHoldAValue) {
  // Valid folders whose place holds no value: INI below a root folder, a
  // registry path without a key or with an unknown root.
  const char* paths[] = {"Search|Index Date", "HKLM", "HKXX|Software"};
  const int scopes[] = {7, 9, 9};
  for (int i = 0; i < 3; ++i) {
    ReziExFolder folder(scopes[i], paths[i], 0);
    ASSERT_TRUE(folder.isValid()) << paths[i];
    auto* node = new ReziExData<int32_t>("N", 4);
    ASSERT_EQ(folder.addChild(node), 1) << paths[i];
    EXPECT_EQ(node->write(nullptr), 0) << paths[i];
    EXPECT_EQ(node->read(nullptr), 0) << paths[i];
    // A refused read leaves the node's value as it was.
    EXPECT_EQ(node->value(), 4);
  }
  // A folder without a scope takes no children.
  ReziExFolder nowhere(-1, "A", 0);
  EXPECT_FALSE(nowhere.isValid());
  // The node can live on the stack only because the folder refuses it; a folder that accepts a
  // child also deletes it.
  ReziExData<int32_t> refused("N", 4);
  EXPECT_EQ(nowhere.addChild(&refused), 0);
  ReziExData<int32_t> orphan("N", 1);
  EXPECT_EQ(orphan.write(nullptr), 0);
  EXPECT_EQ(orphan.read(nullptr), 0);
  EXPECT_EQ(rawRegistry(HKEY_LOCAL_MACHINE, "Software", "N").first, 0u);
  EXPECT_TRUE(records().empty());
}

// A bool is read only from a record of type 2 whose text is exactly "1" or "0"; "true", a leading
// blank, an empty text or another type is refused.
TEST_F(SettingsTest, DatabaseGetValRules) {
  ReziExFileObj f(0);
  ReziExRecObj& r = *f.rec();
  struct Case {
    int type;
    const char* text;
    int ok;
    bool value;
  } cases[] = {{2, "1", 1, true},  {2, "0", 1, false}, {2, "true", 0, true},
               {2, " 1", 0, true}, {2, "", 0, true},   {3, "1", 0, true}};
  for (const Case& c : cases) {
    r.initializeRecord();
    r.putValType(static_cast<int16_t>(c.type));
    r.putValue(c.text);
    // Starting from true shows both outcomes: "0" has to turn it to false, while a refused text
    // has to leave it true.
    bool v = true;
    EXPECT_EQ(r.getVal(v), c.ok) << c.type << " '" << c.text << "'";
    EXPECT_EQ(v, c.value) << c.text;
  }
  r.initializeRecord();
  r.putValType(RZ_FOLDER);
  r.putValue("3|4|A");
  std::string tokens;
  EXPECT_EQ(r.getVal(tokens), 1);
  EXPECT_EQ(tokens, "3|4|A");
  r.putValType(RZ_DWORD);
  // The largest 32-bit value, 2^32 - 1, does not fit a signed 32-bit number, so it comes back
  // whole only if the text is read as unsigned.
  r.putValue("4294967295");
  DWORD d = 0;
  EXPECT_EQ(r.getVal(d), 1);
  EXPECT_EQ(d, 4294967295u);
}

// A value that notes whether a transaction was open when it was stored.
struct ProbeValue : ReziExData<int32_t> {
  using ReziExData::ReziExData;
  int writeRec(ReziExRecObj* rec) override {
    inTransaction = isTransOpen();
    return ReziExData::writeRec(rec);
  }
  // Static because the folder deletes the node right after the write-back, when a member of the
  // node could no longer be looked at.
  static bool inTransaction;
};
bool ProbeValue::inTransaction = false;

TEST_F(SettingsTest, FolderWritesBackItsChildrenAndOwnsThem) {
  {
    ReziExFolder quiet(2, "Search|Index Update Type", 0);
    ASSERT_EQ(quiet.addChild(new ReziExData<int32_t>("Linked documents", 1)), 1);
  }
  EXPECT_TRUE(records().empty());  // flags 0: nothing written back
  ProbeValue::inTransaction = false;
  {
    // With 0x39 the folder stores its children and then itself when it goes out of scope; the
    // checks after the block look at the result of that.
    ReziExFolder folder(2, "Search|Index Update Type", 0x39);
    ASSERT_TRUE(folder.isValid());
    // The parent belongs to this folder, so the pointer is good only inside the block.
    ReziExFolder* parent = folder.parent();
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(folder.ownsParent());
    EXPECT_EQ(parent->name(), "Search");
    EXPECT_EQ(folder.childPath(), "Search|Index Update Type");
    EXPECT_EQ(folder.getRoot(), parent);
    EXPECT_TRUE(folder.childTokens().empty());
    ASSERT_EQ(folder.addChild(new ProbeValue("Linked documents", 2)), 1);
  }
  EXPECT_TRUE(ProbeValue::inTransaction);
  EXPECT_FALSE(isTransOpen());
  // The value first, then the folder with the value's token; the parent
  // "Search" the folder built for itself is not written.
  EXPECT_EQ(records(),
            (std::vector<std::string>{"2/Index Update Type/Linked documents/Search|Index Update Type:3=2",
                                      "2/Search/Index Update Type/Search:0=3|1|Linked documents"}));

  // Flags 7: the stored token list rebuilds and reads the child.
  {
    ReziExFolder folder(2, "Search|Index Update Type", 7);
    // A token is type|sequence number|name. The number exists only once the child's record has
    // been added, which is why the child is written before its folder. Type 3 tells the folder to
    // rebuild an int32_t node, as the cast below checks.
    EXPECT_EQ(folder.childTokens(), "3|1|Linked documents");
    auto* child = dynamic_cast<ReziExData<int32_t>*>(folder.findChild("Linked documents", false));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->value(), 2);
    EXPECT_EQ(child->id(), 1);
    child->setValue(9);  // flags 7 writes nothing back
  }
  {
    // Flags 0: the folder's record is not read, so it knows no tokens.
    ReziExFolder folder(2, "Search|Index Update Type", 0);
    EXPECT_EQ(folder.getChild("Linked documents"), nullptr);
    // Reading the folder's record brings in the token list, and getChild can then produce the
    // child from its token.
    ASSERT_EQ(folder.readFolder(nullptr, false, false), 1);
    EXPECT_NE(folder.getChild("Linked documents"), nullptr);
  }
  EXPECT_EQ(records(),
            (std::vector<std::string>{"2/Index Update Type/Linked documents/Search|Index Update Type:3=2",
                                      "2/Search/Index Update Type/Search:0=3|1|Linked documents"}));
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(SettingsTest, StaleTokenDropsTheChildButKeepsTheLine) {
  {
    ReziExFolder folder(2, "Prefs", 0x39);
    auto* node = new ReziExData<int32_t>("Gone", 1);
    ASSERT_EQ(folder.addChild(node), 1);
  }
  // A second folder whose token names a child that has no record.
  ReziExFileObj f(0);
  f.setIndex(-1);
  // The folder's record was written after its child's, so it is the last one in physical order.
  ASSERT_EQ(f.stepRecord(CT_LAST), 1);
  ASSERT_EQ(f.rec()->valType(), RZ_FOLDER);
  int lr = 0;
  ASSERT_EQ(f.lockRecord(0, &lr, 0), 1);
  // One token per line. No record has the number 77, so the second token leads nowhere.
  f.rec()->putValue("3|1|Gone\n3|77|Missing");
  ASSERT_EQ(f.updateRecord(), 1);
  f.unlockRecord(0);
  ReziExFolder folder(2, "Prefs", 0);
  ASSERT_EQ(folder.readFolder(&f, false, false), 1);
  EXPECT_NE(folder.readChild(&f, "Gone", false), nullptr);
  EXPECT_EQ(folder.readChild(&f, "Missing", false), nullptr);
  EXPECT_EQ(folder.findChild("Missing", false), nullptr);
  EXPECT_EQ(folder.childTokens(), "3|1|Gone\n3|77|Missing");
}

TEST_F(SettingsTest, TokensAndFlags) {
  // A token needs a known type, a number above 0 and a name. Number 0, type 7 and the empty name
  // each give the "no child" token.
  EXPECT_EQ(ReziExFolder::getChildToken(3, 0, "A"), "-1|-1|");
  EXPECT_EQ(ReziExFolder::getChildToken(3, 17, "A"), "3|17|A");
  EXPECT_EQ(ReziExFolder::getChildToken(7, 17, "A"), "-1|-1|");
  EXPECT_EQ(ReziExFolder::getChildToken(1, 17, ""), "-1|-1|");
  struct Case {
    uint32_t start, clear, left;
  } cases[] = {{7, 3, 5},        {7, 1, 0},        {7, 5, 3},      {0x3f, 8, 7},
               {0x3f, 24, 0x2f}, {0x3f, 40, 0x1f}, {0x3f, 6, 0x39}};
  // Bits 1 and 8 each head a group, 1 with 2 and 4, 8 with 16 and 32. Clearing the head alone
  // clears its whole group: 0x3f without 8 leaves 7. Clearing it along with a member clears that
  // member only: 24 = 8 + 16 takes just 16 from 0x3f and leaves 0x2f.
  for (const Case& c : cases) {
    ReziExFolder f(7, "", c.start);  // not valid: nothing is read
    f.clearFlags(c.clear);
    EXPECT_EQ(f.flags(), c.left) << c.start << " " << c.clear;
  }
  ReziExFolder empty(2, "", 0);
  EXPECT_FALSE(empty.isValid());
  EXPECT_EQ(empty.readFolder(nullptr, true, true), 0);
  EXPECT_EQ(empty.writeFolder(nullptr, true, true), 0);
}

// A file whose adds the data layer refuses.
class RefusingFile : public ReziExFileObj {
 public:
  int addRecordPF() override { return 0; }
};

TEST_F(SettingsTest, RefusedAddIsNotCountedAsWritten) {
  // One answer for each report expected, since both write and writeChild run into the refused add.
  ui_.answerReport(IDCANCEL);
  ui_.answerReport(IDCANCEL);
  RefusingFile file;
  ReziExFolder folder(2, "Prefs", 0);
  auto* node = new ReziExData<int32_t>("N", 5);
  ASSERT_EQ(folder.addChild(node), 1);
  EXPECT_EQ(node->write(&file), 0);
  EXPECT_EQ(node->id(), -1);
  EXPECT_EQ(folder.writeChild(&file, node, false), 0);
  EXPECT_TRUE(folder.childTokens().empty());  // no token for a record that is not there
  ASSERT_EQ(ui_.reports.size(), 2u);
  EXPECT_EQ(ui_.reports[0].errorNumber.rfind("1340-", 0), 0u) << ui_.reports[0].errorNumber;
  EXPECT_TRUE(records().empty());
}

TEST_F(SettingsTest, NamesThatWouldCorruptTokensOrPathsAreRefused) {
  // "|" and the line break separate the parts of tokens and token lists. A name of 32 characters
  // would fill its 32-byte field with no room for a closing zero; 31 is the longest accepted, as
  // shown below.
  const std::string bad[] = {"A|B", "A\nB", std::string(32, 'n'), "Trail ", ""};
  ReziExFolder folder(2, "Prefs", 0x39);
  for (const std::string& name : bad) {
    auto* node = new ReziExData<int32_t>(name, 1);
    EXPECT_EQ(folder.addChild(node), 0) << name;
    EXPECT_EQ(node->write(nullptr), 0) << name;
    // The folder did not take the refused node, so it still belongs to the test.
    delete node;
    // In a path "|" separates the names; the other names are refused there.
    if (name.find('|') != std::string::npos) continue;
    ReziExFolder sub(2, "Prefs|" + name, 0x39);
    EXPECT_FALSE(sub.isValid()) << name;
    ReziExFolder root(2, name, 0x39);
    EXPECT_FALSE(root.isValid()) << name;
    ReziExData<int32_t> unbound(2, "Prefs|" + name, 1);
    EXPECT_EQ(unbound.write(nullptr), 0) << name;
  }
  auto* good = new ReziExData<int32_t>(std::string(31, 'n'), 1);
  EXPECT_EQ(folder.addChild(good), 1);
  // Takes the write-back group out of 0x39, leaving 1, so that the explicit writeFolder below is
  // the only write and the destructor does not store the folder again.
  folder.clearFlags(8);
  EXPECT_EQ(folder.writeFolder(nullptr, true, false), 1);
  // A top-level folder has no parent, so the folder and path fields of its own record are empty.
  EXPECT_EQ(records(), (std::vector<std::string>{"2/Prefs/" + std::string(31, 'n') + "/Prefs:3=1",
                                                 "2//Prefs/:0=3|1|" + std::string(31, 'n')}));
}

}  // namespace
}  // namespace vr::test
