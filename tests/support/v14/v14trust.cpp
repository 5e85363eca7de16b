/*
 * Builds the trust-accounting part of a test folder: settings text, log and c-tree files, with
 * sizes taken from a TrustPlan. writeTrustFiles prepares a recipe for each data file and writes
 * them in turn through writeCtFile. The master and transaction fills derive the client number and
 * bank from the same account number, which keeps the two files consistent. The transaction fill
 * also spreads unusual RECON bytes and descriptions over the records.
 */
#include "support/v14/v14trust.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/vrctrec.h"
#include "trust/trlayouts.h"
#include "support/v14/v14data.h"
#include "support/v14/v14fields.h"

namespace vr::v14 {

namespace {

constexpr int kTrustProduct = 5;

// A client number in its stored form, whatever format the process has.
std::string clientId(int n) {
  char text[16];
  // Account 1 becomes 101.02, account 6 becomes 106.07, and account 7 starts the decimals again
  // with 107.01.
  std::snprintf(text, sizeof text, "%d.%02d", 100 + n, n % 7 + 1);
  return text;
}

}  // namespace

const std::vector<uint8_t>& trReconBytes() {
  static const std::vector<uint8_t> bytes = {'N', 'Y', '*', ' ', 'y', 0, 'X'};
  return bytes;
}

std::string trLongDescription() {
  std::string s;
  const char piece[] = "Caf\xE9 \x80 na\xEFve \xA7 ";
  while (s.size() < 179) s += piece;
  // The piece is 15 bytes long, so twelve rounds give 180 and the cut drops only the final blank.
  return s.substr(0, 179);
}

std::string trConfigText14(const TrustPlan& plan) {
  char text[128];
  std::snprintf(text, sizeof text, "OLDFDX14\r\nN,2,Y,N,Y,T,5\r\nN,%c,%d\r\n", plan.glInterface ? 'Y' : 'N',
                plan.glClient);
  return text;
}

std::string trLogBytes14() {
  // The 126 bytes and the line end make 128; the six-byte tail brings the file to 134. The second
  // of the three eight-character dates holds the letters of a date pattern, not a date.
  std::string b(126, ' ');
  b.replace(0, 8, "OLDFDX14");
  b.replace(8, 8, "01/02/05");
  b.replace(16, 8, "mm/dd/yy");
  b.replace(24, 8, "12/31/04");
  b += "\r\n";
  // A longer file: the tail stays.
  b += "TAIL\x01\x02";
  return b;
}

void writeTrustFiles(const Folder& folder, const TrustPlan& plan) {
  writeFile(folder, "f6config.dat", trConfigText14(plan));
  writeFile(folder, "f6log.dat", trLogBytes14());
  auto recipe = [](const char* file, FileDefObj* layout, int records, uint32_t seed) {
    CtFileRecipe r;
    r.name = file;
    r.layout = layout;
    r.defForm = DefForm::Unstamped;
    r.records = records;
    r.seed = 500 + seed;
    return r;
  };
  const int accounts = plan.accounts;
  CtFileRecipe bank = recipe(kTRBankFile, new BankFileDefObj, 3, 1);
  bank.fill = [](CtRecObj& rec, int n, std::mt19937&) { putField<int16_t>(rec, "BANK", static_cast<int16_t>(n)); };
  CtFileRecipe voided = recipe(kTRVoidChkFile, new VoidChkFileDefObj, 5, 2);
  CtFileRecipe master = recipe(kTRMasterFile, new MasterFileDefObj, accounts, 3);
  master.fill = [](CtRecObj& rec, int n, std::mt19937&) {
    putPadded(rec, "CASE_ID", clientId(n));
    // Gives banks 1 to 3, which are the three records of the bank file.
    putField<int16_t>(rec, "BANK", static_cast<int16_t>(n % 3 + 1));
  };
  CtFileRecipe payee = recipe(kTRPayeeFile, new PayeeFileDefObj, 5, 4);
  payee.fill = [](CtRecObj& rec, int n, std::mt19937&) { putPadded(rec, "PAYEE", "Payee " + std::to_string(n)); };
  CtFileRecipe trans = recipe(kTRTransFile, new ChkDepFileDefObj, plan.transactions, 5);
  trans.fill = [accounts](CtRecObj& rec, int n, std::mt19937&) {
    // With 6 accounts, transaction 7 returns to account 1 and so gets client 101.02 and bank 2,
    // just as in the master record. There must be at least one account when transactions are
    // written, because the remainder is taken by that count.
    const int a = (n - 1) % accounts + 1;
    putPadded(rec, "CASE_ID", clientId(a));
    putField<int16_t>(rec, "BANK", static_cast<int16_t>(a % 3 + 1));
    putField<int32_t>(rec, "REF_NUM", n);
    const auto& recon = trReconBytes();
    // Written as a byte because one of the seven values is NUL. The default 21 transactions go
    // through the list three times.
    rec.buffer()[rec.getFileDef()->getFldOffset("RECON")] = recon[static_cast<size_t>(n - 1) % recon.size()];
    if (n % 3 == 0) rec.fldRef("DESCRIPTION").setFromStr("");
    // Transactions 2, 5, 8 and so on match neither test and keep the description they already
    // have.
    if (n % 3 == 1) rec.fldRef("DESCRIPTION").setFromStr(trLongDescription().c_str());
  };
  CtFileRecipe verif = recipe(kTRVerifFile, new ChkDepVerFileDefObj, 4, 6);
  std::vector<CtFileRecipe*> all = {&bank, &voided, &master, &payee, &trans};
  if (plan.withVerif) all.push_back(&verif);
  for (CtFileRecipe* r : all) writeCtFile(folder, *r);
  // Frees all six layouts, including the verification one when its file was not written. This must
  // stay after the writing loop, which still uses them.
  for (CtFileRecipe* r : {&bank, &voided, &master, &payee, &trans, &verif}) {
    delete r->layout;
    r->layout = nullptr;
  }
}

void writeSampleTrust(const Folder& folder) { writeTrustFiles(folder, TrustPlan()); }

void registerTrustWriter() { registerProduct(kTrustProduct, "FDX", writeSampleTrust); }

}  // namespace vr::v14
