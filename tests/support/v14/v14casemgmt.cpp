/*
 * Writes a sample folder of version-14 case-management files with values that can be worked out
 * beforehand. A list description goes through vlListBytes into the bytes of "vlo3lst.dat";
 * caseMgmtSampleFiles cuts version-15 tables down to older layouts and pairs them with recipes,
 * which writeCaseMgmtFiles hands to writeCtFile. The fill functions run after the seeded values
 * are in and override just the fields that must be known. The files hang together by record
 * number, so record n of the calendar, document and client-related files belongs to client n.
 * Positions, flags and counts must agree between the list and the recipes.
 */
#include "support/v14/v14casemgmt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "conversion/vlconv/vlconvdefs.h"
#include "casemgmt/vllayouts.h"
#include "data/vrctinit.h"
#include "data/vrctrec.h"
#include "data/vrfmtid.h"
#include "data/vrfldtext.h"
#include "data/vridxidx.h"
#include "platform/vrle.h"

namespace vr::v14 {

namespace {

constexpr int kCaseMgmtProduct = 2;

void putI32(std::string& out, int32_t v) {
  char b[4];
  le::put32(b, static_cast<uint32_t>(v));
  out.append(b, 4);
}
void putStr(std::string& out, const std::string& s) {
  out += s;
  out.push_back('\0');
}

// Version 14 kept e-mail fields as texts of 101 characters, with the E-Mail
// type in the stored definition (a reader of an unstamped definition takes
// every E-Mail field for an Alpha). emailFields gets their names.
VLLayoutTable asStored14(VLLayoutTable table, std::vector<std::string>* emailFields) {
  for (VLFieldRow& f : table.fields) {
    if (f.type == FT_EMAIL) {
      // The table came by value, so the version-15 table stays as it is. Records are written with
      // the Alpha type; definitionBytes uses the collected names to put the E-Mail type back into
      // the stored definition.
      f.type = FT_ALPHA;
      f.length = 101;
      emailFields->push_back(f.name);
    }
  }
  return table;
}

// A case-management layout from a table, with the extended record header
// (or the short one) and the flags of the file list's definitions.
class TableDef : public VLFileDefObj {
 public:
  TableDef(const char* description, VLLayoutTable table, bool extended = true)
      : table_(asStored14(std::move(table), &emailFields_)) {
    setDescription(description);
    setHdrFlag(HDR_EXTENDED, extended);
  }
  // The constructor just keeps the table; its rows enter the definition here.
  void addFieldsIndexes() override { addLayout(*this, table_); }
  // The fields stored with the E-Mail type.
  const std::vector<std::string>& emailFields() const { return emailFields_; }

 private:
  // Must stand before table_: members are built in this order, and the initialiser of table_
  // already pushes names into this vector.
  std::vector<std::string> emailFields_;
  VLLayoutTable table_;
};

// A plain layout's definition object kept with the sample.
template <typename T>
std::shared_ptr<FileDefObj> plain(const char* description) {
  auto d = std::make_shared<T>();
  if (description != nullptr) d->setDescription(description);
  return d;
}

// Copies the fields and indexes of a table less the named fields. An index goes too when one of
// its segments is a dropped field or its condition mentions one, since the field it needs is no
// longer there.
VLLayoutTable without(const VLLayoutTable& from, std::vector<std::string> fields) {
  VLLayoutTable out;
  for (const VLFieldRow& f : from.fields) {
    if (std::find(fields.begin(), fields.end(), f.name) == fields.end()) out.fields.push_back(f);
  }
  for (const VLIndexRow& x : from.indexes) {
    bool keep = true;
    for (const char* seg : x.segments) {
      if (std::find(fields.begin(), fields.end(), seg) != fields.end()) keep = false;
    }
    if (x.condition != nullptr) {
      for (const std::string& f : fields) {
        if (std::strstr(x.condition, f.c_str()) != nullptr) keep = false;
      }
    }
    if (keep) out.indexes.push_back(x);
  }
  return out;
}

// Client 3 gets "0021.001". Steps of 7 keep the numbers distinct with gaps between them; the
// four-digit form holds up to n = 1428 (9996).
std::string clientId(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d.001", n * 7);
  return b;
}

// Header marks of client n: 0x1 for each fourth, 0x2 for each fifth, so client 20 has 0x3.
// fillCase sets Secure_Client and Inactive by the same divisors, and these must stay the same in
// both places. Calendar, document and client-related records take the marks of their client.
int32_t marksOf(int n) { return (n % 4 == 0 ? 0x1 : 0) | (n % 5 == 0 ? 0x2 : 0); }

void setRelPty(CtRecObj& rec, const char* field, const std::string& text, int32_t xref) {
  auto* f = dynamic_cast<RelPty*>(rec.fldPtr(field));
  if (f == nullptr) return;
  f->setFromStr(text.c_str());
  f->xrefSeqNo(xref);
}

// Odd-numbered clients get an e-mail address, which takes in 5, 7 and 11, the ones with special
// names. Fields not set here keep their seeded values.
void fillCase(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("Client_ID").setFromStr(clientId(n).c_str());
  rec.fldRef("Secure_Client").setFromStr(n % 4 == 0 ? "Y" : "N");
  rec.fldRef("Inactive").setFromStr(n % 5 == 0 ? "Y" : "N");
  rec.fldRef("Email_Address").setFromStr(n % 2 == 1 ? ("client" + std::to_string(n) + "@firm.com").c_str() : "");
  rec.fldRef("Name").setFromStr(vlSampleClientName(n).c_str());
  rec.fldRef("Contact").setFromStr(vlSampleClientContact(n).c_str());
  rec.fldRef(kVLSampleFirmCaseField).setFromStr(vlSampleFirmCaseValue(n).c_str());
  // Comments covers three cases: empty in record 1, 45,000 bytes in record 2 and the seeded text
  // in the rest, so a sample needs two records to hold the long one.
  if (n == 1) rec.fldRef("Comments").setFromStr("");
  if (n == 2) rec.fldRef("Comments").setFromStr(vlSampleLongComment().c_str());
  // The first records refer to related parties through cross-references
  // 1 .. 3; the others have none.
  setRelPty(rec, "Referred_By", n <= 3 ? "Party " + std::to_string(n) : std::string(), n <= 3 ? n : 0);
  // These fields hold seeded words at this point, which would name a party without a
  // cross-reference; emptying them keeps text and reference in step.
  setRelPty(rec, "Judge", std::string(), 0);
  setRelPty(rec, "Opp_Atty", std::string(), 0);
  setRelPty(rec, "Court_Jurs", std::string(), 0);
  rec.hdrFlags(marksOf(n));
}

// The name must read "Party n" just as fillCase writes it into Referred_By, since clients 1 to 3
// refer to parties 1 to 3.
void fillRelPty(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("RP_Key").setFromStr(("PARTY" + std::to_string(n)).c_str());
  rec.fldRef("Name").setFromStr(("Party " + std::to_string(n)).c_str());
  rec.fldRef("Organization").setFromStr(n % 4 == 0 ? "" : ("Org " + std::to_string(n)).c_str());
  if (BaseFldObj* e = rec.fldPtr("Email_Address")) e->setFromStr(vlSampleRelPtyEmail(n).c_str());
  rec.hdrFlags(n % 3 == 0 ? 0x1 : 0);
}

void fillCal(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("Client_ID").setFromStr(clientId(n).c_str());
  // CLMisc has three states by n % 3: empty, a single blank, and for remainder 2 the seeded value.
  if (n % 3 == 0) rec.fldRef("CLMisc").setFromStr("");
  if (n % 3 == 1) rec.fldRef("CLMisc").setFromStr(" ");
  rec.hdrFlags(marksOf(n));
}

void fillDoc(CtRecObj& rec, int n, std::mt19937&) {
  const auto& paths = vlSampleDocPaths();
  rec.fldRef("Client_ID").setFromStr(clientId(n).c_str());
  // Two neighbouring entries of the path list, wrapping after its seven: record 5 gets "plain.doc"
  // and the empty path, record 6 the empty path and the over-long one, and record 8 starts the
  // round again.
  rec.fldRef("Coded_Doc").setFromStr(paths[static_cast<size_t>(n - 1) % paths.size()].c_str());
  rec.fldRef("Assemb_Doc").setFromStr(paths[static_cast<size_t>(n) % paths.size()].c_str());
  rec.fldRef(kVLSampleFirmDocField).setFromStr(vlSampleFirmDocValue(n).c_str());
  rec.hdrFlags(marksOf(n));
}

void fillClientRel(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("Client_ID").setFromStr(clientId(n).c_str());
  rec.hdrFlags(marksOf(n));
}

void fillLookup(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("Lookup_ID").setFromStr(("TYPE" + std::to_string(n)).c_str());
}

void fillXref(CtRecObj& rec, int n, std::mt19937&) {
  // Record n: the cross-reference of client n's Referred_By, its field
  // number left wrong (version 14 did not keep it).
  rec.fldRef("RP_Seq_No").setFromStr(std::to_string(n).c_str());
  // Client_ID and File_Seq_No both lead back to client n. Three of these records are written, to
  // match the n <= 3 in fillCase; the two counts must change together.
  rec.fldRef("Client_ID").setFromStr(clientId(n).c_str());
  rec.fldRef("File_ID").setFromStr("VLCLIENT");
  rec.fldRef("Field_No").setFromStr("99");
  rec.fldRef("File_Seq_No").setFromStr(std::to_string(n).c_str());
}

void fillEmailXRef(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("Key").setFromStr(("KEY" + std::to_string(n)).c_str());
  rec.fldRef("Email_Address").setFromStr(("x" + std::to_string(n) + "@y.com").c_str());
  rec.fldRef("AOP_Name").setFromStr("VLSYSTEM");
  rec.fldRef("AOP_File_Name").setFromStr("VRUSER");
  rec.fldRef("Ref_Seq_No").setFromStr(std::to_string(n).c_str());
  rec.fldRef("AddressBook").setFromStr(n % 2 == 0 ? "Y" : "N");
}

void fillImportDef(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("IMPORT_DEFINITION_NO").setFromStr(std::to_string(n).c_str());
  // Two definitions share a name: the name index allows duplicates.
  rec.fldRef("NAME").setFromStr(n <= 2 ? "Shared" : ("Def " + std::to_string(n)).c_str());
}

void fillImportMap(CtRecObj& rec, int n, std::mt19937&) {
  // Two map records to a definition: records 1 and 2 belong to definition 1 with field indexes 1
  // and 0, records 3 and 4 to definition 2. With four records, definition 3 has no map.
  rec.fldRef("IMPORT_DEFINITION_NO").setFromStr(std::to_string((n + 1) / 2).c_str());
  rec.fldRef("VL_FIELD_IDX").setFromStr(std::to_string(n % 2).c_str());
}

void fillArchive(CtRecObj& rec, int n, std::mt19937&) {
  rec.fldRef("SystemID").setFromStr("2");
  rec.fldRef("AOP_File_SeqNo").setFromStr(std::to_string(n).c_str());
}

}  // namespace

// The order gives each file its position, and other code uses these as numbers:
// caseMgmtSampleFiles has VLRELATE at 6 and VLAUDIT at 16, and the firm's first file follows at
// 17, kVLSampleLookupFlat14. Inserting or removing a row shifts them.
std::vector<VLListFile> vl14SystemFiles() {
  return {{"VLCLIENT", "Client", 0x43},      {"VLJRNL", "Journal", 0x51},
          {"VLCAL", "Calendar", 0x45},       {"VLDOCMGT", "Document Management", 0x51},
          {"VLFEE", "Fee", 0x51},            {"VLCOST", "Cost", 0x51},
          {"VLRELATE", "Related Party", 0x49}, {"VLCALCOD", "Calendar Code", 0x49},
          {"VLEMPL", "Timekeeper", 0xCC9},   {"VLCAT", "Category", 0xCC9},
          {"VLTCODE", "Transaction Code", 0xCC9}, {"VLTBCODE", "Task Code", 0xCC9},
          {"VLLOC", "Location", 0xCC9},      {"VLMACRO", "Text Macro", 0x1C1},
          {"VLSECCAS", "Secure Client", 0x1C1}, {"VLRELLNK", "Rel. Party Category", 0x1C1},
          {"VLAUDIT", "Record History", 0x1C1}};
}

std::string vlSystemListBytes() {
  VLListContent list;
  VLListArea system;
  system.name = "VLSYSTEM";
  system.title = "System Files";
  system.docFolder = "VLSYSTEM\\DOCS\\";
  system.files = vl14SystemFiles();
  list.areas.push_back(system);
  return vlListBytes(list);
}

// The format has no tags or offsets, so the order of these calls is the format. Each count goes
// out just ahead of its items: the number of areas first, then inside each area the number of its
// files.
std::string vlListBytes(const VLListContent& content) {
  std::string out;
  putStr(out, content.id);
  putI32(out, static_cast<int32_t>(content.areas.size()));
  for (const VLListArea& a : content.areas) {
    putStr(out, a.name);
    putStr(out, a.title);
    putStr(out, a.docFolder);
    putI32(out, static_cast<int32_t>(a.files.size()));
    for (const VLListFile& f : a.files) {
      putStr(out, f.name);
      putStr(out, f.title);
      putI32(out, f.flags);
    }
  }
  out.push_back(content.formatLetter);
  putI32(out, content.decimals);
  putStr(out, content.clientLabel);
  putStr(out, content.timekeeperLabel);
  putI32(out, content.archiveDelete);
  putI32(out, content.recordHistory);
  putI32(out, content.maxHistorySize);
  putStr(out, content.reserved);
  if (content.optionalPart) {
    putI32(out, content.linkKind);
    std::string block;
    putStr(block, content.linkName);
    putI32(block, content.optionWord);
    putI32(block, content.word2);
    putI32(block, content.word3);
    // The part behind linkKind has a fixed 392 bytes. With an empty link name the block holds 1 +
    // 12 bytes and then 379 zeros; a name of up to 379 characters leaves room for its NUL and the
    // three words.
    block.resize(392, '\0');
    out += block;
  }
  return out;
}

std::string vlSampleClientName(int n) {
  // A name kept as "last/first", one that repeats in its contact, and an
  // empty one among the clients with an e-mail address.
  if (n == 5) return "Smith/John";
  if (n == 7) return "Dup/Dup";
  if (n == 11) return "";
  return "Client number " + std::to_string(n);
}

// Client 7's contact is its name with a blank for the slash. Clients divisible by 3 have none.
std::string vlSampleClientContact(int n) {
  if (n == 7) return "Dup Dup";
  return n % 3 == 0 ? std::string() : "Contact " + std::to_string(n);
}

std::string vlSampleFirmCaseValue(int n) { return "AX code " + std::to_string(n * 11); }

std::string vlSampleFirmDocValue(int n) {
  // Longer than the 32 characters of the built-in field of that name.
  return "Firm's own document name, number " + std::to_string(n);
}

std::string vlSampleRelPtyEmail(int n) { return n % 2 == 0 ? "party" + std::to_string(n) + "@x.org" : std::string(); }

const std::vector<std::string>& vlSampleDocPaths() {
  // The forms are a drive path, forward slashes, a drive without a root, a server share, a bare
  // name, an empty text and an over-long name. fillDoc wraps by the size of this list.
  static const std::vector<std::string> paths = {
      "F:\\DOCS\\LETTER.DOC", "docs/sub/brief.txt", "C:NOTE.DOC", "\\\\server\\share\\deed.doc", "plain.doc", "",
      "D:\\A\\B\\a-name-longer-than-the-thirty-two-bytes-kept.docx"};
  return paths;
}

std::string vlSampleLongComment() {
  std::string s;
  s.reserve(45000);
  // Windows-1252 text: accented letters, the euro sign and quotes of
  // 0x80-0x9F, line breaks.
  const std::string piece = "Caf\xE9 \x80 \x93quoted\x94 na\xEFve r\xE9sum\xE9 \x85\r\n";
  while (s.size() < 45000) s += piece;
  // The piece is 32 bytes, so the loop stops at 1407 pieces or 45,024 bytes; the cut leaves 8
  // bytes of the last piece, up to its opening quote.
  s.resize(45000);
  return s;
}

VLListContent caseMgmtSampleList(const VLSampleOptions& options) {
  VLListContent content;
  content.optionalPart = options.optionalPart;
  content.areas.push_back({"VLSYSTEM", "System Files", "VLSYSTEM\\DOCS\\", vl14SystemFiles()});
  content.areas.push_back({kVLSampleArea,
                        "Personal Injury",
                        "PI\\DOCS\\",
                        {{kVLSampleLookupFile, "Injury Type", 9}, {kVLSampleCaseRelFile, "Injury Case", 0x19}}});
  return content;
}

std::vector<VLSampleFile> caseMgmtSampleFiles(const VLSampleOptions& options) {
  const int n = options.records;
  std::vector<VLSampleFile> files;
  auto add = [&](int area, int file, const std::string& name, std::shared_ptr<FileDefObj> layout, int records,
                 RecordFill fill, uint32_t seed) {
    VLSampleFile f;
    f.area = area;
    f.file = file;
    f.layout = std::move(layout);
    f.recipe.name = name;
    // A bare pointer to the object f.layout shares. It stays good when f is moved or copied, for
    // as long as some copy holds the layout.
    f.recipe.layout = f.layout.get();
    f.recipe.records = records;
    f.recipe.fill = std::move(fill);
    f.recipe.seed = seed;
    files.push_back(std::move(f));
  };
  // The client file: version 15 less QBListID, plus fields of the firm's
  // own: one named QBListID, a lookup into the firm's lookup file (position
  // 17 in version 14) and one into the record-history file; and an index.
  VLLayoutTable caseTable = without(vlCaseLayout(), {"QBListID", kVLSampleFirmCaseField});
  caseTable.fields.push_back({"QBListID", "Firm's QB id", FT_ALPHA, 21});
  // A text of the firm's whose name the version-15 Boolean now takes.
  caseTable.fields.push_back({kVLSampleFirmCaseField, "Firm's integration code", FT_ALPHA, 20});
  caseTable.fields.push_back({"Injury_Type", "Injury Type", FT_LOOKUP, 21, 0, kVLSampleLookupFlat14});
  caseTable.fields.push_back({"History_Ref", "History", FT_LOOKUP, 21, 0, 16});
  caseTable.fields.push_back({"Firm_User", "Firm User", FT_USER, 0, 0, 1024});
  caseTable.indexes.push_back({"By Firm QB", "Firm's own", IDX_ALLOW_DUPS, nullptr, {"QBListID", kEntryOrder}});
  add(0, 0, "VLSYSTEM\\VLCLIENT", std::make_shared<TableDef>("Client", caseTable), n, fillCase, 200);
  add(0, 1, "VLSYSTEM\\VLJRNL", std::make_shared<TableDef>("Journal", vlTimerLayout()), n, nullptr, 201);
  add(0, 2, "VLSYSTEM\\VLCAL", std::make_shared<TableDef>("Calendar", without(vlCalLayout(), {"CLActive"})), n,
      fillCal, 202);
  // The document file: a text of the firm's, wider than the version-15
  // built-in field that takes its name.
  VLLayoutTable docTable = without(vlDocHistLayout(), {"Coded_Name_Only", "Assemb_Name_Only"});
  docTable.fields.push_back({kVLSampleFirmDocField, "Firm's document name", FT_ALPHA, 40});
  add(0, 3, "VLSYSTEM\\VLDOCMGT", std::make_shared<TableDef>("Document Management", docTable), n, fillDoc, 203);
  VLLayoutTable relTable = vlRelPtyLayout();
  relTable.fields.push_back({"Firm_Note", "Firm's note", FT_ALPHA, 31});
  add(0, 6, "VLSYSTEM\\VLRELATE", std::make_shared<TableDef>("Related Party", relTable), n, fillRelPty, 206);
  add(0, 15, "VLSYSTEM\\VLRELLNK", plain<VLRPLinkFileDefObj>(nullptr), 4, nullptr, 215);
  // Position and flags are those of VLAUDIT in vl14SystemFiles. The shared pointer takes over the
  // object released here.
  add(0, 16, "VLSYSTEM\\VLAUDIT", std::shared_ptr<FileDefObj>(newVLListFileDef(16, 0x1C1).release()), 4, nullptr,
      216);
  // The firm's area: a lookup file and a client-related file (short
  // record header) whose flags carry 9 and more.
  auto lookup = std::make_shared<TableDef>("System Loookup", vlSysLULayout(kVLSampleLookupFlat14));
  add(1, 0, std::string(kVLSampleArea) + "\\" + kVLSampleLookupFile, lookup, 5, fillLookup, 300);
  VLLayoutTable rel = vlCaseRelLayout();
  rel.fields.push_back({"Injury", "Injury", FT_ALPHA, 41});
  add(1, 1, std::string(kVLSampleArea) + "\\" + kVLSampleCaseRelFile,
      std::make_shared<TableDef>("Client Related", rel, false), n, fillClientRel, 301);
  // Outside the list.
  add(-1, -1, "VLSYSTEM\\VLXREF", plain<VLRPXrefFileDefObj>(nullptr), 3, fillXref, 400);
  add(-1, -1, "VLSYSTEM\\VLIMPTFM", plain<VLImportFmFileDefObj>(nullptr), 4, fillImportMap, 401);
  add(-1, -1, "VLSYSTEM\\VLIMPDFN", plain<VLImportDefinitionFileDefObj>(nullptr), 3, fillImportDef, 402);
  add(-1, -1, "VLArc1", plain<StoreDataFileDefObj>(nullptr), 3, fillArchive, 403);
  add(-1, -1, "vremxref", plain<EmailXRefFileDefObj14>(nullptr), 6, fillEmailXRef, 404);
  for (VLSampleFile& f : files) {
    f.recipe.defForm = DefForm::Unstamped;
    f.recipe.transactionMark = f.layout->hdrFlag(HDR_TRANSACTION);
    // Layouts that are no TableDef have no names to hand over, and their definitions are stored
    // with the types they have.
    if (const auto* table = dynamic_cast<const TableDef*>(f.layout.get())) f.recipe.storedAsEmail = table->emailFields();
  }
  return files;
}

std::vector<std::pair<std::string, int32_t>> caseMgmtArchiveKeys() {
  std::vector<std::pair<std::string, int32_t>> keys;
  for (int i = 1; i <= 5; ++i) {
    std::string k(StoreIndexFileObj::kKeyLength, '\0');
    // The key as built here: the product in byte 0, the area from byte 1, the file name from byte
    // 9, the number in byte 20 and zeros elsewhere. The five keys differ in byte 20 alone; key 3
    // has the value 0x01000003.
    k[0] = 2;
    std::memcpy(&k[1], "VLSYSTEM", 8);
    std::memcpy(&k[9], "VLCLIENT", 8);
    k[20] = static_cast<char>(i);
    keys.emplace_back(k, 0x01000000 + i);
  }
  return keys;
}

void writeCaseMgmtFiles(const Folder& folder, const VLSampleOptions& options) {
  const VLListContent list = caseMgmtSampleList(options);
  writeFile(folder, "vlo3lst.dat", vlListBytes(list));
  // Client numbers are stored in the list's format, as the programs did.
  const char kind = ClientIdObject::getKind();
  const int matter = ClientIdObject::getMatterLen();
  ClientIdObject::setStaticVars(list.formatLetter, list.decimals);
  try {
    for (VLSampleFile& f : caseMgmtSampleFiles(options)) writeCtFile(folder, f.recipe);
  } catch (...) {
    ClientIdObject::setStaticVars(kind, matter);
    throw;
  }
  ClientIdObject::setStaticVars(kind, matter);
  // The archive index and an archive number with an index file only,
  // written from inside the folder like every other file (the shared lock
  // file is taken in the working folder).
  const std::filesystem::path previousDir = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  // Goes back to the previous folder on leaving, by an exception too. The error_code form is used
  // because a destructor that throws during unwinding ends the program.
  struct BackToPrevious {
    std::filesystem::path dir;
    ~BackToPrevious() {
      std::error_code ec;
      std::filesystem::current_path(dir, ec);
    }
  } backToPrevious{previousDir};
  for (const char* name : {"VLArc0.idx", "VLArc2.idx"}) {
    StoreIndexFileObj index;
    index.setPath(folder.file(name));
    index.openFile(true);
    if (!index.isOpen()) throw std::runtime_error(std::string(name) + ": cannot create");
    // Both index files are created, but the keys go into the first; "VLArc2.idx" stays empty.
    if (std::string(name) == "VLArc0.idx") {
      for (const auto& [key, value] : caseMgmtArchiveKeys()) {
        if (!index.setIndex(key.data(), value)) throw std::runtime_error("VLArc0.idx: key not written");
      }
    }
    // Version 14 kept the archive index outside transaction processing.
    if (ctCall(engine::FN_SET_HEADER, {index.fileNumber(), engine::MARK_FULL_LOG, engine::ITEM_CLEAR_MARKS}) != 0)
      throw std::runtime_error(std::string(name) + ": transaction mark not cleared");
  }
  // The programs: version 14 and the version 15 the installer delivered.
  writeProgramFile(folder, "vlmain.exe", 14, 0);
  writeProgramFile(folder, "VLNEW.EXE", 15, 1);
}

void registerCaseMgmtWriter() {
  // Writes the product with the default options. writeProduct finds this writer once the
  // registration has run.
  registerProduct(kCaseMgmtProduct, "Veltrano", [](const Folder& folder) { writeCaseMgmtFiles(folder); });
}

}  // namespace vr::v14
