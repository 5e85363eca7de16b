// The case-management conversion's layouts, file table, lookup renumbering
// and converters, each on small fixtures; and the faults the step must not
// make (records dropped for a missing cross-reference file, lookups moved
// twice, a killed archive-index copy).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../conversion/convtest.h"
#include "conversion/vlconv/vlconv.h"
#include "conversion/vlconv/vlconvdefs.h"
#include "casemgmt/vlconchk.h"
#include "casemgmt/vlfilelist.h"
#include "casemgmt/vllayouts.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "data/vrfldtext.h"
#include "data/vridxidx.h"
#include "support/v14/v14casemgmt.h"
#include "support/v14/v14data.h"
#include "sysconfig/vremxref.h"

namespace vr::test {
namespace {

namespace fs = std::filesystem;

// ---- layouts ---------------------------------------------------------------------

int keyLength(FileDefObj& def, int index) {
  // Segments count from 1, as indexes and fields do in these definitions, so the loop runs up to
  // and including inumseg.
  int n = 0;
  for (int s = 1; s <= def.ctIndex(index).inumseg; ++s) n += def.segmentLen(index, s);
  return n;
}

// The key length that the archive data file's first index adds up to has to equal the constant the
// separate index file uses for its keys. A change to a key segment on one side alone fails here.
TEST(VLConvLayouts, ArchiveKeyIsTheIndexFilesKey) {
  StoreDataFileDefObj def;
  def.staticFileInit();
  EXPECT_EQ(def.getDescription(), "Email Attachments");
  EXPECT_EQ(keyLength(def, 1), StoreIndexFileObj::kKeyLength);
  EXPECT_EQ(def.getFldCount(), 8);
  // Compared for equality, not by mask: a field that carries another flag besides FLD_SYSTEM fails
  // too.
  for (int i = 1; i <= def.getFldCount(); ++i) EXPECT_EQ(def.getFldPhy(i)->flags, FLD_SYSTEM);
  EXPECT_FALSE(def.hdrFlag(HDR_EXTENDED) || def.hdrFlag(HDR_TRANSACTION) || def.hdrFlag(HDR_LARGE_FILE));
  EXPECT_EQ(def.getIndDef(1)->flags, IDX_ALLOW_DUPS | IDX_SYSTEM);
}

// The version-14 layout is written out here as literals, so a change to the definition class
// cannot pass unnoticed. The order counts as well: entry i of each list is compared with physical
// field or index i + 1.
TEST(VLConvLayouts, VersionFourteenEmailCrossReference) {
  EmailXRefFileDefObj14 def;
  def.staticFileInit();
  EXPECT_EQ(def.getDescription(), "Email Cross Ref.");
  EXPECT_FALSE(def.hdrFlag(HDR_EXTENDED) || def.hdrFlag(HDR_TRANSACTION));
  const std::vector<std::pair<std::string, int>> fields = {
      {"Key", 51},        {"Key_FN", 20},   {"Email_Address", 101}, {"Email_Address_FN", 20},
      {"AOP_Name", 9},    {"AOP_File_Name", 9}, {"Ref_Seq_No", 4},   {"Last_Used", 4},
      {"AddressBook", 1}, {"Secure_Client", 1}, {"Client_RP_Key", 51}};
  // An ASSERT, since the loop dereferences what getFldPhy returns for each of the eleven
  // positions.
  ASSERT_EQ(def.getFldCount(), 11);
  for (size_t i = 0; i < fields.size(); ++i) {
    const FldDefObj* f = def.getFldPhy(static_cast<int>(i + 1));
    EXPECT_EQ(f->name, fields[i].first);
    EXPECT_EQ(f->length, fields[i].second) << f->name;
    EXPECT_EQ(f->flags, FLD_SYSTEM) << f->name;
  }
  // name, flags, segments as "field:mode".
  const std::vector<std::tuple<std::string, int, std::string, std::string>> indexes = {
      {"Key_Index", 3, "Key:32", ""},
      {"Email_Address_Index", 3, "Email_Address:32", ""},
      {"Key_File_Index", 3, "Key:32 AOP_Name:0 AOP_File_Name:0 Ref_Seq_No:0 Key_FN:0", ""},
      {"Email_Address_Book_Index", 3, "Email_Address:32 AddressBook:0", ""},
      {"ADDRESS_BOOK_INDEX", 3, "AddressBook:0 Key:32 Email_Address:32", ""},
      {"RESOLVER_INDEX", 3, "AddressBook:0 AOP_Name:0 AOP_File_Name:0 Key:32 Email_Address:32", ""},
      {"KEY_USED_INDEX", 11, "Key:32 Last_Used:0", "AddressBook == 'Y'"},
      {"Reference_Index", 3, "AOP_Name:32 AOP_File_Name:32 Ref_Seq_No:0 Key_FN:32 Email_Address_FN:32", ""}};
  ASSERT_EQ(def.getIndexCount(), 8);
  for (size_t i = 0; i < indexes.size(); ++i) {
    const IndexDefObj* x = def.getIndDef(static_cast<int>(i + 1));
    std::string segs;
    // Joins the segments into one text, with a space before each but the first. The number after
    // the colon is the segment's segLen, so KEY_USED_INDEX gives "Key:32 Last_Used:0".
    for (const IndexSegment& s : x->segments) segs += (segs.empty() ? "" : " ") + s.fieldName + ":" + std::to_string(s.segLen);
    EXPECT_EQ(x->name, std::get<0>(indexes[i]));
    EXPECT_EQ(x->flags, std::get<1>(indexes[i])) << x->name;
    EXPECT_EQ(segs, std::get<2>(indexes[i])) << x->name;
    EXPECT_EQ(x->condition, std::get<3>(indexes[i])) << x->name;
  }
}

// Unlike the archive and e-mail layouts above, the import layouts carry no system flags: index
// flags are 0 or just IDX_ALLOW_DUPS, and the import definition's fields have flags 0.
TEST(VLConvLayouts, ImportDefinitions) {
  VLImportFmFileDefObj map;
  map.staticFileInit();
  EXPECT_EQ(map.getDescription(), "Import Field Map");
  ASSERT_EQ(map.getIndexCount(), 1);
  EXPECT_EQ(map.getIndDef(1)->flags, 0);
  EXPECT_EQ(map.getIndDef(1)->segments.size(), 2u);
  VLImportDefinitionFileDefObj defs;
  defs.staticFileInit();
  EXPECT_EQ(defs.getDescription(), "Import Definition");
  ASSERT_EQ(defs.getIndexCount(), 3);
  EXPECT_EQ(defs.getIndDef(1)->flags, 0);
  EXPECT_EQ(defs.getIndDef(2)->flags, IDX_ALLOW_DUPS);
  EXPECT_EQ(defs.getIndDef(3)->flags, IDX_ALLOW_DUPS);
  EXPECT_EQ(defs.searchFldName("USER_ID")->type, FT_USER);
  for (int i = 1; i <= defs.getFldCount(); ++i) EXPECT_EQ(defs.getFldPhy(i)->flags, 0u);
}

// The name is what follows the last backslash, slash or drive colon. A path that ends in a
// separator gives an empty name, and "1:odd" stays whole because a digit is no drive letter.
TEST(VLConvRules, DocumentNamePartSplitsEveryStoredPathForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"F:\\DOCS\\LETTER.DOC", "LETTER.DOC"}, {"docs/sub/brief.txt", "brief.txt"}, {"C:NOTE.DOC", "NOTE.DOC"},
      {"\\\\server\\share\\deed.doc", "deed.doc"}, {"plain.doc", "plain.doc"}, {"", ""},
      {"mixed\\a/b.doc", "b.doc"},             {"folder\\", ""},          {"1:odd", "1:odd"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(documentNamePart(path), name) << path;
}

// Numbers 17 to 1023 go up by one; 0, 16 and 1024 stay. The move cannot be repeated harmlessly: 17
// becomes 18, and a second call would make it 19, as field F shows. A definition must therefore
// pass through updateLUFields once only.
TEST(VLConvRules, LookupNumbersFromSeventeenMoveUp) {
  FileDefObj def;
  for (const auto& [name, lookup] : std::vector<std::pair<const char*, int>>{
           {"A", 0}, {"B", 16}, {"C", 17}, {"D", 1023}, {"E", 1024}, {"F", 18}}) {
    FldDefObj f;
    f.name = name;
    f.type = FT_LOOKUP;
    f.length = 21;
    f.lookupFile = lookup;
    def.addNewField(f, -1, 0);
  }
  VLConvManager::updateLUFields(&def);
  std::vector<int> got;
  for (int i = 1; i <= def.getFldCount(); ++i) got.push_back(def.getFldPhy(i)->lookupFile);
  EXPECT_EQ(got, (std::vector<int>{0, 16, 18, 1024, 1024, 19}));
  // Nothing is compared here: the check is that a null definition is accepted and the call
  // returns.
  VLConvManager::updateLUFields(nullptr);
}

// The caller owns the definition it gets, hence the unique_ptr around each result. Valid numbers
// are 0 to 17; the numbers just outside, -1 and 18, give null.
TEST(VLConvRules, SystemFileDefinitionsByNumber) {
  for (int k = 0; k < 18; ++k) {
    std::unique_ptr<FileDefObj> d(VLConvManager::getSFD(k));
    ASSERT_NE(d, nullptr) << k;
  }
  // The temporary unique_ptr lives until the end of the full expression, so the cast result is
  // compared while its object still exists.
  EXPECT_NE(dynamic_cast<VLRPLinkFileDefObj*>(std::unique_ptr<FileDefObj>(VLConvManager::getSFD(15)).get()), nullptr);
  EXPECT_NE(dynamic_cast<VLIMFileDefObj*>(std::unique_ptr<FileDefObj>(VLConvManager::getSFD(17)).get()), nullptr);
  EXPECT_EQ(VLConvManager::getSFD(18), nullptr);
  EXPECT_EQ(VLConvManager::getSFD(-1), nullptr);
}

// ---- the file table ---------------------------------------------------------------

class VLTableTest : public ConvTest {
 protected:
  // Both are process-wide. The table test leaves rebuildEmailXRef true, and a later test would
  // then get no row for the e-mail cross-references.
  void TearDown() override {
    setVLFileList(nullptr);
    rebuildEmailXRef = false;
    ConvTest::TearDown();
  }
  // An empty data file of the layout.
  void make(const std::string& name, FileDefObj* def) {
    // Takes ownership, so callers pass a fresh new and never delete it.
    std::unique_ptr<FileDefObj> owned(def);
    owned->staticFileInit();
    // On a POSIX system the backslash is no separator to std::filesystem: "AREA1\\ONEA" has an
    // empty parent path and only "." is asked for. Tests have to create such folders themselves
    // before calling make.
    fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
    PlanFile f(owned.get(), name, CTF_EXCLUSIVE);
    // A failed ASSERT leaves only this helper; the calling test runs on without the file.
    ASSERT_TRUE(f.opened) << name;
  }
  v14::VLListContent list() {
    v14::VLListContent content;
    content.areas.push_back({"VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", v14::vl14SystemFiles()});
    content.areas.push_back({"AREA1", "One", "", {{"ONEA", "One A", 0x11}}});
    // 0x19 contains all the bits of 9, so a mask test would take TWOREL for a lookup file like
    // TWOLU. The two stand side by side to show that the value is compared whole.
    content.areas.push_back({"AREA2", "Two", "", {{"TWOA", "Two A", 0x11}, {"TWOLU", "Lookup", 9}, {"TWOREL", "Rel", 0x19}}});
    return content;
  }
};

class TableProbe : public VLConvManager {
 public:
  using VLConvManager::VLConvManager;
  // One text per row, "display name|file name|group,index", so that a single vector comparison
  // checks content and order together.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& r : fileTable) out.push_back(r->displayName + "|" + r->fileName + "|" + std::to_string(r->group) + "," + std::to_string(r->index));
    return out;
  }
};

TEST_F(VLTableTest, RowsInTheTablesOrderWithTheirDefinitions) {
  fs::create_directories("VLSYSTEM");
  fs::create_directories("AREA1");
  fs::create_directories("AREA2");
  // The calendar (2) is missing; the related-party category file (15) is
  // there unstamped.
  make("VLSYSTEM\\VLCLIENT", new VLCaseFileDefObj());
  make("VLSYSTEM\\VLRELLNK", new VLRPLinkFileDefObj());
  make("AREA1\\ONEA", new VLCaseRelFileDefObj());
  make("AREA2\\TWOA", new VLCaseRelFileDefObj());
  make("AREA2\\TWOLU", new VLCaseRelFileDefObj());
  make("AREA2\\TWOREL", new VLCaseRelFileDefObj());
  make("VLArc1", new StoreDataFileDefObj());
  make("vlsystem\\vlxref", new VLRPXrefFileDefObj());
  make("vremxref", new EmailXRefFileDefObj14());
  {
    // VLArc0 gets an index but no data file and still has its row below. VLArc3, also an index
    // alone, gets none. The block ends both objects before the table is built.
    StoreIndexFileObj idx;
    idx.setPath("VLArc0.idx");
    idx.openFile(true);
    StoreIndexFileObj only;
    only.setPath("VLArc3.idx");
    only.openFile(true);
  }
  std::ofstream("VLSYSTEM/COIMAIN.IDX") << "x";
  std::ofstream("VLSYSTEM/COIPHONW.IDX") << "x";
  std::ofstream("vlo3lst.dat", std::ios::binary) << v14::vlListBytes(list());
  setVLFileList(std::make_unique<VLFileListObj>());
  // The caller's list is edited in place: building the table drops the two conflict-of-interest
  // names and leaves the client file.
  std::vector<std::string> pending = {"vlsystem\\coimain", "vlsystem\\coiphonw", "vlsystem\\vlclient"};
  TableProbe m(&pending, nullptr);
  m.buildFileTable();
  // The index is the file's place in its area's list, not a count of rows: VLRELLNK is the second
  // row but keeps 15. Rows that belong to no area have -1,-1.
  EXPECT_EQ(m.rows(), (std::vector<std::string>{
                          "Client|vlsystem\\vlclient|0,0", "Rel. Party Category|vlsystem\\vlrellnk|0,15",
                          "One A|area1\\onea|1,0", "Two A|area2\\twoa|2,0", "Lookup|area2\\twolu|2,1",
                          "Rel|area2\\tworel|2,2", "Doc. Archive Index|VLArc0|-1,-1", "Doc. Archive #1|vlarc1|-1,-1",
                          "Cross-Ref.|vlsystem\\vlxref|-1,-1", "Email Cross-Ref.|vremxref|-1,-1"}));
  EXPECT_EQ(pending, std::vector<std::string>{"vlsystem\\vlclient"});
  const auto& t = m.fileTable;
  // A row may hold one definition or both: the client row has only a new one, the related-party
  // category only an old one, the e-mail cross-references both.
  EXPECT_EQ(t[0]->oldDef, nullptr);
  EXPECT_NE(dynamic_cast<VLCaseFileDefObj*>(t[0]->newDef), nullptr);
  EXPECT_NE(dynamic_cast<VLRPLinkFileDefObj*>(t[1]->oldDef), nullptr);
  EXPECT_EQ(t[1]->newDef, nullptr);
  // Flags 0x11 and 0x19 are client-related; flags exactly 9 a lookup file
  // told its flat index (18 system files of version 15, one in area 1, one
  // before it in area 2: 20).
  for (int i : {2, 3, 5}) EXPECT_NE(dynamic_cast<VLCaseRelFileDefObj*>(t[static_cast<size_t>(i)]->newDef), nullptr) << i;
  auto* lu = dynamic_cast<VLSysLUFileDefObj*>(t[4]->newDef);
  ASSERT_NE(lu, nullptr);
  EXPECT_EQ(lu->fileNo(), 20);
  EXPECT_EQ(lu->getDescription(), "System Loookup");
  EXPECT_NE(dynamic_cast<StoreDataFileDefObj*>(t[7]->oldDef), nullptr);
  EXPECT_NE(dynamic_cast<EmailXRefFileDefObj14*>(t[9]->oldDef), nullptr);
  EXPECT_NE(dynamic_cast<EmailXRefFileDefObj*>(t[9]->newDef), nullptr);

  // With the rebuild of the System Configuration step there is no row for
  // the e-mail cross-references.
  rebuildEmailXRef = true;
  // Same folder and file list as before, and vremxref is still on disk, so the missing last row is
  // due to the flag alone. Null is accepted for the pending list and the log.
  TableProbe again(nullptr, nullptr);
  again.buildFileTable();
  EXPECT_EQ(again.rows().back(), "Cross-Ref.|vlsystem\\vlxref|-1,-1");
}

// The match is case-sensitive: "VLArc0", as the table spells its index row, is copied as an index,
// while "vlarc0" is an ordinary data file.
TEST_F(VLTableTest, OnlyTheExactArchiveIndexNameGoesToTheIndexCopy) {
  make("vlarc0", new StoreDataFileDefObj());
  ConvLog log("t.log");
  TableProbe m(nullptr, &log);
  m.addTableRec("lower", "vlarc0", new StoreDataFileDefObj(), nullptr);
  ASSERT_EQ(m.fileTable.size(), 1u);
  m.convertFile(*m.fileTable[0]);
  // The engine converted it: its definition is stamped.
  EXPECT_EQ(storedVersion("vlarc0"), kDefVersion);
}

}  // namespace
}  // namespace vr::test
