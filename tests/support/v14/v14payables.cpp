/*
 * Builds the accounts-payable part of a test folder from a PayablesPlan: the settings text, an
 * optional log, then the c-tree files. writePayablesFiles makes a recipe for each data file, adds
 * a fill function where keys or edge values matter, and hands the recipes to writeCtFile. The
 * vendor and invoice fills both take their numbers from apVendorNumber, so an invoice refers to a
 * vendor that is really written. registerPayablesWriter offers the default plan to the product
 * registry and must run before the registered products are listed.
 */
#include "support/v14/v14payables.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "data/vrctrec.h"
#include "payables/aplayouts.h"
#include "support/v14/v14data.h"
#include "support/v14/v14fields.h"

namespace vr::v14 {

namespace {

constexpr int kPayablesProduct = 6;

}  // namespace

const std::vector<uint8_t>& apBoxBytes() {
  static const std::vector<uint8_t> bytes = {'A', '7', ' ', 0};
  return bytes;
}

// The whole part grows by 17 and the decimals by 0.01 per vendor: vendor 1 is 1017.01, vendor 12
// is 1204.12, and at vendor 100 the decimals start again with 2700.00.
double apVendorNumber(int n) { return 1000.0 + n * 17 + (n % 100) / 100.0; }

std::string apConfigText14(const PayablesPlan& plan) {
  char text[256];
  std::snprintf(text, sizeof text, "OLDPVX14\r\n120,90,60,15,-7\r\n82,Y,N,Y,N\r\n%c,X\r\n%c,%d,Y,D,E,1,C,N\r\n3,Y\r\n",
                plan.billingLink ? 'Y' : 'N', plan.glInterface ? 'Y' : 'N', plan.glClient);
  return text;
}

// Six-byte dates start at 8, 14, 21, 27, 33 and 39, with a one-byte switch at 20 that shifts the
// later ones. Date 4 is built with an explicit length because a C string would end at its NUL, and
// its literal is split so the digits that follow are not read as part of the octal escape.
std::string apLogBytes14() {
  std::string b(128, ' ');
  b.replace(0, 8, "OLDPVX14");
  b.replace(8, 6, "010205");
  b.replace(14, 6, "123104");
  b[20] = 'Y';
  b.replace(21, 6, "063006");
  // Date 4 holds a NUL: no date.
  b.replace(27, 6, std::string("07\0" "106", 6));
  b.replace(33, 6, "      ");
  b.replace(39, 6, "022807");
  return b;
}

void writePayablesFiles(const Folder& folder, const PayablesPlan& plan) {
  writeFile(folder, "p8config.dat", apConfigText14(plan));
  if (plan.withLog) writeFile(folder, "p8log.dat", apLogBytes14());
  auto recipe = [](const char* file, FileDefObj* layout, int records, uint32_t seed) {
    CtFileRecipe r;
    r.name = file;
    r.layout = layout;
    r.defForm = DefForm::Unstamped;
    r.records = records;
    r.seed = 600 + seed;
    return r;
  };
  const int vendors = plan.vendors;
  CtFileRecipe bank = recipe(kAPBankFile, new APBankFileDefObj, 3, 1);
  bank.fill = [](CtRecObj& rec, int n, std::mt19937&) { putField<int16_t>(rec, "BANK", static_cast<int16_t>(n)); };
  CtFileRecipe voided = recipe(kAPVoidChkFile, new APVoidChkFileDefObj, plan.otherRecords, 2);
  CtFileRecipe invGL = recipe(kAPInvGLFile, new APInvGLFileDefObj, plan.otherRecords * 2, 3);
  CtFileRecipe invoices = recipe(kAPInvoiceFile, new InvoiceFileDefObj, plan.invoices, 4);
  // Invoices go round the vendors: with 12 vendors, invoice 13 belongs to vendor 1 again. The plan
  // needs at least one vendor when it has invoices, since the remainder is taken by that count.
  invoices.fill = [vendors](CtRecObj& rec, int n, std::mt19937&) {
    putField<double>(rec, "VENDOR", apVendorNumber((n - 1) % vendors + 1));
    putField<int32_t>(rec, "REF_NUM", n);
  };
  CtFileRecipe misc = recipe(kAPMiscVendorFile, new MiscVendorFileDefObj, plan.otherRecords, 5);
  CtFileRecipe recurGL = recipe(kAPRecurGLFile, new APRecurGLFileDefObj, plan.otherRecords, 6);
  CtFileRecipe recur = recipe(kAPRecurFile, new APRecurFileDefObj, plan.otherRecords, 7);
  CtFileRecipe vendor = recipe(kAPVendorFile, new VendorFileDefObj14, vendors, 8);
  vendor.fill = [](CtRecObj& rec, int n, std::mt19937&) {
    putField<double>(rec, "VENDOR", apVendorNumber(n));
    const auto& boxes = apBoxBytes();
    // Set as a raw byte because vendor 4 gets a NUL, which as text would be an empty string.
    rec.buffer()[rec.getFileDef()->getFldOffset("1099_BOX")] = boxes[static_cast<size_t>(n - 1) % boxes.size()];
    // E-mail addresses: empty, the longest the field takes, an ordinary one.
    if (n % 3 == 1) putPadded(rec, "EMAIL_ADDRESS", "");
    // 88 letters and the 12 characters of the domain make 100. Vendors 3, 6, 9 and so on keep the
    // value the record already holds.
    if (n % 3 == 2) putPadded(rec, "EMAIL_ADDRESS", std::string(88, 'm') + "@example.com");
    putPadded(rec, "PHONE_EXT", n % 2 == 0 ? "12345" : "9");
  };
  CtFileRecipe verif = recipe(kAPVerifFile, new APVerifFileDefObj, 4, 9);
  std::vector<CtFileRecipe*> all = {&bank, &voided, &invGL, &invoices, &misc, &recurGL, &recur, &vendor};
  if (plan.withVerif) all.push_back(&verif);
  for (CtFileRecipe* r : all) writeCtFile(folder, *r);
  // The verification layout is allocated even when the plan leaves its file out, so it is freed
  // here with the others. The recipes only borrow their layouts, which must last until the writing
  // loop has ended.
  for (CtFileRecipe* r : {&bank, &voided, &invGL, &invoices, &misc, &recurGL, &recur, &vendor, &verif}) {
    delete r->layout;
    r->layout = nullptr;
  }
}

void writeSamplePayables(const Folder& folder) { writePayablesFiles(folder, PayablesPlan()); }

void registerPayablesWriter() { registerProduct(kPayablesProduct, "PVX", writeSamplePayables); }

}  // namespace vr::v14
