/*
 * Writes a ledger's version-14 data: one client list with its count file, then eight c-tree files
 * and an optional log for each client that has a target folder. Registration hands
 * writeSampleLedger to the product table; it builds three clients and passes them to
 * writeLedgerFiles, which calls writeClientFiles with each client's place in the list. That place
 * and the folder's seed settle the generated values, so reordering clients changes their data.
 */
#include "support/v14/v14ledger.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/vrctrec.h"
#include "ledgers/gllayouts.h"
#include "support/v14/v14data.h"

namespace vr::v14 {

namespace {

constexpr int kLedgerProduct = 4;

// Copies exactly two bytes, so the field must be stored that wide or its neighbour is overwritten;
// memcpy also works at an unaligned offset.
void putI16(CtRecObj& rec, const char* field, int16_t v) {
  std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), &v, sizeof v);
}

void putI32(CtRecObj& rec, const char* field, int32_t v) {
  std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), &v, sizeof v);
}

void putDouble(CtRecObj& rec, const char* field, double v) {
  std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), &v, sizeof v);
}

void putByte(CtRecObj& rec, const char* field, uint8_t v) {
  rec.buffer()[rec.getFileDef()->getFldOffset(field)] = v;
}

// Cuts longer text and fills shorter text with blanks, so the result is exactly n bytes and
// fixed-width records stay aligned.
std::string padded(const std::string& text, size_t n) {
  std::string s = text.substr(0, n);
  s.resize(n, ' ');
  return s;
}

// Joins without adding a separator, so a non-empty relative must end in one.
std::string inFolder(const GLClientEntry& c, const char* file) {
  return c.relative.empty() ? std::string(file) : c.relative + file;
}

// Needs c.where set. Seeds are number * 100 plus 1 to 8, so no two files share one: client 2's
// journal gets 207.
void writeClientFiles(const GLClientEntry& c, int number) {
  const Folder& f = *c.where;
  const uint32_t seed = static_cast<uint32_t>(number) * 100u;
  auto recipe = [&](const char* file, FileDefObj* layout, int records, uint32_t s) {
    CtFileRecipe r;
    r.name = inFolder(c, file);
    r.layout = layout;
    r.defForm = DefForm::Unstamped;
    r.records = records;
    r.seed = seed + s;
    return r;
  };
  CtFileRecipe accrual = recipe(kGLAccrualFile, new GLAccrualFileDefObj, 5, 1);
  accrual.fill = [](CtRecObj& rec, int n, std::mt19937&) { rec.fldRef("ACCRUAL_KEY").setFromStr(("KEY" + std::to_string(n)).c_str()); };
  CtFileRecipe dept = recipe(kGLDeptFile, new DeptFileDefObj, 4, 2);
  dept.fill = [](CtRecObj& rec, int n, std::mt19937&) { putI16(rec, "DEPT", static_cast<int16_t>(n)); };
  CtFileRecipe deposit = recipe(kGLDepositFile, new JrnlDepFileDefObj, 6, 3);
  CtFileRecipe names = recipe(kGLJrnlNameFile, new JrnlNameFileDefObj, 3, 4);
  names.fill = [](CtRecObj& rec, int n, std::mt19937&) { putI16(rec, "JRNL", static_cast<int16_t>(n)); };
  CtFileRecipe accounts = recipe(kGLAccountFile, new AccountFileDefObj, 12, 5);
  // Record 1 gets 1010.25 and record 12 gets 1120.25; the quarter is exact in binary, so
  // comparisons need no tolerance.
  accounts.fill = [](CtRecObj& rec, int n, std::mt19937&) { putDouble(rec, "ACCT", 1000.0 + n * 10 + 0.25); };
  CtFileRecipe recur = recipe(kGLRecurFile, new RecurFileDefObj, 4, 6);
  CtFileRecipe journal = recipe(kGLJournalFile, new JournalFileDefObj14, c.journalRecords, 7);
  journal.fill = [](CtRecObj& rec, int n, std::mt19937& rng) {
    const auto& types = glReceiptTypeBytes();
    const auto& letters = glAxFileLetters();
    // The lists hold 8 and 9 entries, so their pairing shifts: record 9 takes type 0 again but the
    // last letter, 'C'.
    putByte(rec, "RECEIPT_TYPE", types[static_cast<size_t>(n - 1) % types.size()]);
    putByte(rec, "AX_FILE", static_cast<uint8_t>(letters[static_cast<size_t>(n - 1) % letters.size()]));
    putI32(rec, "AX_SEQNO", static_cast<int32_t>(rng() % 5000) + 1);
    // Some descriptions in Windows-1252 beyond ASCII.
    if (n % 3 == 0) {
      const char text[] = "Caf\xE9 cr\xE8me \x80 na\xEFve \xA7";
      rec.newPutStrPad(rec.getFileDef()->getFldOffset("DESC"), text, 41);
    }
  };
  CtFileRecipe verif = recipe(kGLVerifFile, new JrnlVerifFileDefObj, 3, 8);
  // The recipe does not own its layout, so each is freed here, only after its file is written.
  for (CtFileRecipe* r : {&accrual, &dept, &deposit, &names, &accounts, &recur, &journal, &verif}) {
    writeCtFile(f, *r);
    delete r->layout;
    r->layout = nullptr;
  }
  if (c.withLog) writeFile(f, inFolder(c, "k5log.dat"), glLogBytes(f.seed(), number));
}

}  // namespace

// 0xFD and 0x80 turn negative when read as signed bytes. Records pick entries by position, so
// reordering changes written journals.
const std::vector<uint8_t>& glReceiptTypeBytes() {
  static const std::vector<uint8_t> bytes = {0, 1, 2, 3, 4, 7, 0xFD, 0x80};
  return bytes;
}

const std::vector<char>& glAxFileLetters() {
  static const std::vector<char> letters = {'U', 'C', 'P', 'X', 'C', 'U', 0, 'P', 'C'};
  return letters;
}

// Builds 52 bytes: tag 8, digits 16, zero word 4, date mask 8, seeded tail 16. Seed 5 with client
// 1 gives "060106/02/050282".
std::string glLogBytes(uint32_t seed, int client) {
  std::string b = "GLLOG141";  // the version-14 ledger log's tag
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d/%02d/%02d%02d%s", static_cast<int>(seed % 12) + 1, client % 100,
                static_cast<int>(seed % 12) + 1, client % 28 + 1, 5, client % 12 + 1, client % 2 == 0 ? "60" : "82");
  b += text;
  const int32_t retained = 0;
  // The explicit length matters, since these zero bytes would end a C string at once.
  b.append(reinterpret_cast<const char*>(&retained), 4);
  b += "mm/dd/yy";
  for (int i = 0; i < 16; ++i) b += static_cast<char>((seed + static_cast<uint32_t>(i) * 7u + static_cast<uint32_t>(client)) & 0xFF);
  return b;
}

void writeLedgerFiles(const Folder& folder, const std::vector<GLClientEntry>& clients) {
  writeFile(folder, "k5config.dat", "OLDKLD14\r\nY,N,Y\r\n");
  std::string list;
  for (const GLClientEntry& c : clients) {
    // Each list record is 60 + 60 + 2 + 2 = 124 bytes, with no line end.
    std::string r = padded(c.name, 60) + padded(c.listFolder, 60) + "YN" + "01";
    // The mark replaces the name's first character, giving "*losed branch"; the record stays in
    // the list and in the count.
    if (c.deleted) r[0] = '*';
    list += r;
  }
  writeFile(folder, "k5client.dat", list);
  char count[8];
  std::snprintf(count, sizeof count, "%4d", static_cast<int>(clients.size()));
  std::string idx(256, '\0');
  // Three clients give "   3". Up to 9999 the count fills four characters and the file stays 256
  // bytes.
  idx.replace(0, 4, count);
  writeFile(folder, "k5client.idx", idx);
  int number = 0;
  for (const GLClientEntry& c : clients) {
    // Counts skipped clients too, so a client's seeds follow its list position.
    ++number;
    if (c.where != nullptr) writeClientFiles(c, number);
  }
}

void writeSampleLedger(const Folder& folder) {
  std::vector<GLClientEntry> clients(3);
  clients[0].name = "Main office";
  clients[0].listFolder = "GL\\ONE\\";
  clients[0].where = &folder;
  clients[0].relative = "GL\\ONE\\";
  clients[1].name = "Branch";
  // With relative left empty, this client's files land directly in the folder, beside the list.
  clients[1].where = &folder;
  clients[2].name = "Closed branch";
  clients[2].listFolder = "GL\\OLD";
  clients[2].deleted = true;
  writeLedgerFiles(folder, clients);
}

void registerLedgerWriter() { registerProduct(kLedgerProduct, "KLD", writeSampleLedger); }

}  // namespace vr::v14
