/*
 * Writes the billing part of a version-14 data folder: a settings file holding one raw record,
 * c-tree files built from layouts, and plain verification files. Each c-tree file is described by
 * a recipe (name, layout, record count, seed, fill callback), and the callbacks here compute their
 * values from the record number n, counted from 1, leaving the random generator unused. The small
 * public functions give out the same ids, dates, archive kinds and file names that the writer
 * uses, so expected values can be worked out without reading the files. The client id settings
 * must be applied before a client id is stored, which writeBillingFiles does first.
 */
#include "support/v14/v14billing.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "billing/axsettings.h"
#include "conversion/axconv/axconvlayouts.h"
#include "conversion/axconv/axglamap.h"
#include "billing/xbapcost.h"
#include "billing/xbdep.h"
#include "data/vraudit.h"
#include "data/vrctrec.h"
#include "data/vrfldobj.h"
#include "support/v14/v14data.h"

namespace vr::v14 {

namespace {

constexpr int kBillingProduct = 1;

// Copies the bytes straight to the field's offset, without the field object's text conversion.
// memcpy is used because an offset in a packed record need not be aligned for the type. The width
// written is that of v, not of the field, so a helper must match the field's size or it overwrites
// the neighbour.
void putI16(CtRecObj& rec, const char* field, int16_t v) {
  std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), &v, sizeof v);
}
void putI32(CtRecObj& rec, const char* field, int32_t v) {
  std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), &v, sizeof v);
}
// Stores the double's exact bits, so 0.1 + 0.2 stays 0.30000000000000004 and a conversion that
// rounds it shows up.
void putDouble(CtRecObj& rec, const char* field, double v) {
  std::memcpy(rec.buffer() + rec.getFileDef()->getFldOffset(field), &v, sizeof v);
}
void putByte(CtRecObj& rec, const char* field, uint8_t v) {
  rec.buffer()[rec.getFileDef()->getFldOffset(field)] = v;
}
// Clears the whole field first, then copies at most its length less one, so the text always ends
// in a zero byte and nothing old remains behind a shorter one. A 13-byte field keeps up to 12
// characters; longer text is cut without a message. The field must be at least one byte long.
void putText(CtRecObj& rec, const char* field, const std::string& text) {
  const FileDefObj& d = *rec.getFileDef();
  const int len = d.getFldLen(field);
  std::memset(rec.buffer() + d.getFldOffset(field), 0, static_cast<size_t>(len));
  std::memcpy(rec.buffer() + d.getFldOffset(field), text.data(),
              std::min(text.size(), static_cast<size_t>(len - 1)));
}
// For client ids and dates: the field object turns the text into its stored form, which putText
// would not do.
void setText(CtRecObj& rec, const char* field, const std::string& text) {
  rec.fldRef(field).setFromStr(text.c_str());
}

// Amounts a conversion must carry over to the bit.
const double kAmounts[] = {0.1 + 0.2, -0.01, 0.0, 9999999.99, 1234.5, -250000.75};

// The order matters, since records take these by number modulo 6: no date, the start of 1900, a
// date before 1970, a leap day in a century year, and the two days around the start of 2070.
const char* const kFeeDates[] = {"", "01/01/1900", "06/15/1965", "02/29/2000", "12/31/2069", "01/01/2070"};

// Creation times as stored: with milliseconds, on the second, none.
const int32_t kTimes[] = {47107123, 0, 86399999, 36000000, 1};

// The receipt-type bytes of payments and archived transactions.
const uint8_t kReceipts[] = {0, 3, 4, 5, 0x80, '3', 2};

// Wraps round the array, so any record number finds a value. Record 1 takes the second element,
// not the first: with the five kTimes, n = 5 gives element 0 and n = 6 element 1.
template <typename T, size_t N>
const T& pick(const T (&a)[N], int n) {
  return a[static_cast<size_t>(n) % N];
}

// The number before the point grows by 7 with each n, so ids are distinct and rise with the client
// number: 1 gives 1007.002, 2 gives 1014.003, 3 gives 1021.001. The three digits after the point
// agree with the matter length of 3 in the settings.
std::string clientId(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%03d", 1000 + n * 7, n % 3 + 1);
  return text;
}

// The recipe holds the layout as a plain pointer and does not free it; writeOwned does. A null
// fill is allowed and sets no fields.
CtFileRecipe recipe(const std::string& name, FileDefObj* layout, int records, uint32_t seed,
                    RecordFill fill) {
  CtFileRecipe r;
  r.name = name;
  r.layout = layout;
  r.defForm = DefForm::Unstamped;
  r.records = records;
  r.seed = seed;
  r.fill = std::move(fill);
  return r;
}

// Takes over the recipe's layout before writing, so it is freed even if writeCtFile throws. The
// layout must therefore come from new and belong to this one recipe.
void writeOwned(const Folder& folder, CtFileRecipe r) {
  std::unique_ptr<FileDefObj> owned(r.layout);
  writeCtFile(folder, r);
}

void writeAccountMap(const Folder& folder) {
  struct Entry {
    int16_t map, pri, sec;
    const char* pk;
    const char* sk;
  };
  // Map 0 by its primary key number; maps 2 and 3 carry allocation codes.
  static const Entry entries[] = {
      {0, 1, 0, "00001023", ""},         {0, 1, 0, "00001024", ""},         {0, 1, 0, "00001027", ""},
      {1, 3, 3, "00000007", "00000002"}, {2, 4, 1, "00000011", "00000003"}, {3, 4, 0, "00000021", ""},
      {4, 2, 2, "00000005", "00000000"},
  };
  // The record count comes from the table, so a new row is written without another change. The
  // lambda can use the table without capturing it because the table is static.
  writeOwned(folder, recipe(kGLAcctMapFile, new GLAcctMapFileDefObj, static_cast<int>(std::size(entries)), 41,
                            [](CtRecObj& rec, int n, std::mt19937&) {
                              // Records count from 1 and the table from 0. Record 4 takes the row
                              // of map 1 and gets journal 4, debit account 1004 and credit account
                              // 2004.5.
                              const Entry& e = entries[n - 1];
                              putI16(rec, "MAP_NO", e.map);
                              putI16(rec, "PRIMARY_KEY_TYPE", e.pri);
                              putI16(rec, "SECONDARY_KEY_TYPE", e.sec);
                              putText(rec, "PRIMARY_KEY", e.pk);
                              putText(rec, "SECONDARY_KEY", e.sk);
                              putI16(rec, "JOURNAL", static_cast<int16_t>(n));
                              putDouble(rec, "DEBIT_ACCT", 1000.0 + n);
                              putDouble(rec, "CREDIT_ACCT", 2000.5 + n);
                            }));
}

// The layout of the text-line verification files, as a file of its own.
class VerifLayout : public TextVerFileDefObj {
 public:
  VerifLayout() : TextVerFileDefObj("Verification", 133) {}
};

}  // namespace

// The axarch file gets one record for each entry, in this order, so adding a kind adds a record.
// The fee's number, 9995, is above those of the costs (at most 9101) and payments (at most 9990),
// so counting it by mistake would change the highest number found.
const std::vector<ArchiveKind>& archiveKinds() {
  // Archived costs and payments name the numbers of the transactions they
  // came from; fees and other kinds name none that count.
  static const std::vector<ArchiveKind> kinds = {
      {'C', 0, 9101}, {'P', 1, 880}, {'P', 3, 640}, {'P', 4, 9990},
      {'F', 4, 9995}, {'C', 0, 70},  {'P', 2, 120},
  };
  return kinds;
}

// In record order: element 0 is the id of client 1.
std::vector<std::string> billingClientIds(int clients) {
  std::vector<std::string> ids;
  for (int n = 1; n <= clients; ++n) ids.push_back(clientId(n));
  return ids;
}

// Clients 3 and 4 both share client 2's rates, but only client 3 has its date too: 2 and 3 give
// 06/15/1965, 4 gives 12/31/2069. This covers sharing with equal and with differing dates.
std::string billingFeeDate(int n) {
  if (n == 3) return billingFeeDate(2);  // shares client 2's rates, same date
  return kFeeDates[static_cast<size_t>(n) % std::size(kFeeDates)];
}

// Shifted by two against the fee dates, so that a client's two dates differ: client 1 has
// 01/01/1900 for fees and 02/29/2000 for costs. Clients 2 and 3 both give 12/31/2069, and client 4
// has no cost date.
std::string billingCostDate(int n) {
  if (n == 3) return billingCostDate(2);
  return kFeeDates[static_cast<size_t>(n + 2) % std::size(kFeeDates)];
}

// The c-tree files written whatever the options say. Nothing ties this list to the writeOwned
// calls below, so a file added there must be added here as well. The optional account map and
// axp8cost are left out, and the verification files have their own lists.
const std::vector<std::string>& billingCtFiles() {
  static const std::vector<std::string> files = {
      "axclrate", "axcostrt", "axclient", "axledger", "axcat",   "axtbcode", "axtbbudg",
      "axbfreq",  "axstnote", "axcatpr",  "axemplpr", "axcprod", "axtprod",  "axqbpymt",
      "axsyncvl", "p8axcost", "axfee",    "axcost",   "axpymt",  "axarch",   "axfund",
  };
  return files;
}

// Base names without extension, each written as a c-tree file with VerifLayout. writeBillingFiles
// loops over this list, so a name added here is also written.
const std::vector<std::string>& billingVerifPairs() {
  static const std::vector<std::string> files = {"axfeever", "axcstver", "axpytver", "axuverif", "axtverif"};
  return files;
}

// Full file names, each written as a short plain text; even the .idx here is not a real index.
const std::vector<std::string>& billingVerifSingles() {
  static const std::vector<std::string> files = {"axdverif.dat", "w7feever.dat", "w7feever.idx",
                                                 "percents.rwr"};
  return files;
}

// Fills one record of the settings layout in memory and returns its bytes, which become the whole
// of axcustom.dat. The layout object is obtained by reference and must be initialised before a
// record is made from it or its length is read. Clearing the buffer first makes every field not
// set below zero.
std::string billingSettingsBytes(const BillingOptions& o) {
  CustomFileDefObj14& def = customFileDef14();
  def.staticFileInit();
  CtRecObj rec(&def);
  std::memset(rec.buffer(), 0, static_cast<size_t>(def.getRecLen()));
  putText(rec, "SYSTEM_ID", "ARDX14");
  // Key type and matter length must agree with the applyClientIdSettings call in writeBillingFiles
  // and with the three digits clientId prints, or the stored ids would not fit the settings beside
  // them.
  putByte(rec, "KEY_TYPE", 'N');
  putI16(rec, "MATTER_LENGTH", 3);
  putText(rec, "CLIENT_PROMPT", "MATTER");
  putText(rec, "TIMEKEEPER_PROMPT", "ATTORNEY");
  // 123 characters, with a different ending, so that a lost tail can be seen; putText cuts the
  // text if the field is shorter.
  putText(rec, "QB_COMPANY", std::string(120, 'Q') + "Inc");
  putDouble(rec, "TIMER_MINIMUM", 0.1 + 0.2);
  putDouble(rec, "TAX_RATE1", 0.0825);
  putDouble(rec, "TAX_RATE9", -0.01);
  putDouble(rec, "FINCHG_RATE1", 1.5);
  putI16(rec, "AUTO_FEE_TCODE", 17);
  putByte(rec, "FEE_VERIFICATION", 1);
  putByte(rec, "KLD_INTEGRATION", o.kldIntegration ? 1 : 0);
  putI16(rec, "KLD_CLIENT", 1);
  putByte(rec, "ACCRUAL_SW", 1);
  putI16(rec, "KLD_FEE_PRI_ALLOC", o.feePriAlloc);
  putI16(rec, "KLD_FEE_SEC_ALLOC", o.feeSecAlloc);
  putI16(rec, "KLD_COST_PRI_ALLOC", o.costPriAlloc);
  putI16(rec, "KLD_COST_SEC_ALLOC", o.costSecAlloc);
  putByte(rec, "KLD_FEE_COMP", 1);
  // The length is given because the record contains zero bytes, at which a string made from the
  // pointer alone would stop.
  return std::string(reinterpret_cast<const char*>(rec.buffer()), static_cast<size_t>(def.getRecLen()));
}

// Writes the settings, then the c-tree files, then the verification files. o.clients must be at
// least 1, as the transactions take their client by a remainder of it, and at least 4 for both
// clients that share rates to appear.
void writeBillingFiles(const Folder& folder, const BillingOptions& o) {
  // Client ids are stored in the settings' format.
  applyClientIdSettings('N', 3);
  writeFile(folder, "axcustom.dat", billingSettingsBytes(o));
  const int clients = o.clients;

  writeOwned(folder,
             recipe("axclient", new ClientFileDefObj14, clients, 1, [](CtRecObj& rec, int n, std::mt19937&) {
               setText(rec, "CLIENT_ID", clientId(n));
               setText(rec, "FEE_DATE", billingFeeDate(n));
               setText(rec, "COST_DATE", billingCostDate(n));
               // The two amounts are taken one step apart, so a conversion that swaps them is
               // noticed: client 1 gets -0.01 for fees and 0.0 for expenses.
               putDouble(rec, "_FUND_FEES_DUE", kAmounts[static_cast<size_t>(n) % std::size(kAmounts)]);
               putDouble(rec, "_FUND_EXPS_DUE", kAmounts[static_cast<size_t>(n + 1) % std::size(kAmounts)]);
               putText(rec, "EMAIL_ADDRESS", "client" + std::to_string(n) + "@example.com");
               putText(rec, "PHONE_EXT", "1234");
             }));
  // Two fee rates per client (timekeepers 1 and 2); clients 3 and 4 take
  // client 2's rates.
  writeOwned(
      folder,
      recipe("axclrate", new ClntRateFileDefObj14, clients * 2, 2, [](CtRecObj& rec, int n, std::mt19937&) {
        // Records go in pairs: 1 and 2 belong to client 1, 3 and 4 to client 2. Within a pair the
        // odd record has timekeeper 2 and the even one timekeeper 1, so the file is not written in
        // timekeeper order.
        const int client = (n + 1) / 2;
        setText(rec, "CLIENT_ID", clientId(client));
        putI16(rec, "TIMEKEEPER", static_cast<int16_t>(n % 2 + 1));
        const bool shares = client == 3 || client == 4;
        putByte(rec, "SHARED_SWITCH", shares ? 1 : 0);
        if (shares) {
          setText(rec, "SHARED_CLIENT_ID", clientId(2));
        } else {
          // Plain zero bytes, not an empty text passed through the field's conversion. The 13 is
          // fixed here and must not exceed the field's length, or the field after it would be
          // cleared too.
          std::memset(rec.buffer() + rec.getFileDef()->getFldOffset("SHARED_CLIENT_ID"), 0, 13);
        }
        putDouble(rec, "RATE", kAmounts[static_cast<size_t>(n) % std::size(kAmounts)]);
      }));
  writeOwned(
      folder,
      recipe("axcostrt", new CostRateFileDefObj14, clients * 2, 3, [](CtRecObj& rec, int n, std::mt19937&) {
        // Paired as in axclrate: the odd record of a client has code 11 and activity A102, the
        // even one code 10 and A101.
        const int client = (n + 1) / 2;
        setText(rec, "CLIENT_ID", clientId(client));
        putI16(rec, "TCODE", static_cast<int16_t>(n % 2 + 10));
        putText(rec, "ACTIVITY", "A" + std::to_string(n % 2 + 101));
        const bool shares = client == 3 || client == 4;
        putByte(rec, "SHARED_SWITCH", shares ? 1 : 0);
        if (shares) {
          setText(rec, "SHARED_CLIENT_ID", clientId(2));
        } else {
          std::memset(rec.buffer() + rec.getFileDef()->getFldOffset("SHARED_CLIENT_ID"), 0, 13);
        }
      }));
  writeOwned(
      folder,
      recipe("axledger", new LedgerFileDefObj14, clients * 2, 4, [](CtRecObj& rec, int n, std::mt19937&) {
        putI32(rec, "REFERENCE_NUMBER", n);
        static const char types[] = {'P', 'S', 'A', 'P', 'F'};
        // Record 1 takes the second letter, so the types run S, A, P, F, P and then repeat.
        putByte(rec, "RECORD_TYPE", static_cast<uint8_t>(types[static_cast<size_t>(n) % std::size(types)]));
        putI32(rec, "WIP_PYMT_SEQNO", 500 + n * 3);
        setText(rec, "LAST_PYMT_DATE", kFeeDates[static_cast<size_t>(n) % std::size(kFeeDates)]);
        putDouble(rec, "LAST_PYMT_AMOUNT", kAmounts[static_cast<size_t>(n) % std::size(kAmounts)]);
      }));
  {
    // With the duplicate, the layout's unique category index is written as
    // a duplicates index so that the file can hold it.
    class CatWithDups : public CatFileDefObj14 {
     public:
      explicit CatWithDups(bool dups) : dups_(dups) {}
      // The base must run first, as index 1 does not exist until it has added it. This works only
      // when called on the finished object: during a base constructor neither this override nor
      // dups_ would be in place.
      void addFieldsIndexes() override {
        CatFileDefObj14::addFieldsIndexes();
        if (dups_) getIndDef(1)->setAllowDups(1);
      }

     private:
      bool dups_;
    };
    const bool dup = o.duplicateCategory;
    writeOwned(folder,
               recipe("axcat", new CatWithDups(dup), 8, 5, [dup](CtRecObj& rec, int n, std::mt19937&) {
                 putI16(rec, "CATEGORY_NUMBER", static_cast<int16_t>(dup && n == 8 ? 7 : n));
                 putByte(rec, "CODE_SET", static_cast<uint8_t>('A' + n));
               }));
  }
  writeOwned(folder,
             recipe("axtbcode", new TaskCodeFileDefObj14, 6, 6, [](CtRecObj& rec, int n, std::mt19937&) {
               putText(rec, "PHASE_ACTIVITY_ID", "L" + std::to_string(100 + n));
             }));
  writeOwned(folder,
             recipe("axtbbudg", new TaskBudgetFileDefObj14, 6, 7, [](CtRecObj& rec, int n, std::mt19937&) {
               // Uses clients 1 to 6 whatever o.clients is; with fewer clients some rows name an
               // id that axclient does not hold.
               setText(rec, "CLIENT_ID", clientId(n));
               putText(rec, "PHASE_TASK_ID", "P" + std::to_string(200 + n));
             }));
  writeOwned(folder, recipe("axbfreq", new BillFreqFileDefObj, 4, 8, [](CtRecObj& rec, int n, std::mt19937&) {
               putText(rec, "FREQUENCY_ID", "FREQ" + std::to_string(n));
             }));
  writeOwned(folder,
             recipe("axstnote", new GlobalNoteFileDefObj, 3, 9, [](CtRecObj& rec, int n, std::mt19937&) {
               putText(rec, "NOTE_ID", "NOTE" + std::to_string(n));
             }));
  for (const auto& [name, category] : {std::pair<const char*, bool>{"axcatpr", true}, {"axemplpr", false}}) {
    writeOwned(folder,
               recipe(name, new ProdFileDefObj(category), 12, 10, [](CtRecObj& rec, int n, std::mt19937&) {
                 // Gives each record its own pair of key and month: 1 is key 1, month 2; 4 is key
                 // 2, month 1; 12 is key 4, month 1. The first and last keys thus have incomplete
                 // months.
                 putI16(rec, "MAIN_KEY", static_cast<int16_t>(n / 4 + 1));
                 putI16(rec, "MONTH", static_cast<int16_t>(n % 4 + 1));
               }));
  }
  for (const auto& [name, category] : {std::pair<const char*, bool>{"axcprod", true}, {"axtprod", false}}) {
    writeOwned(folder,
               recipe(name, new OptProdFileDefObj(category), 9, 11, [](CtRecObj& rec, int n, std::mt19937&) {
                 // The same scheme in threes: record 1 is (1, 2), record 3 is (2, 1) and record 9
                 // is (4, 1), with no pair twice.
                 putI16(rec, "EMPL_NO", static_cast<int16_t>(n / 3 + 1));
                 putI16(rec, "SECOND_KEY", static_cast<int16_t>(n % 3 + 1));
               }));
  }
  writeOwned(folder, recipe("axqbpymt", new QBPymtFileDefObj, 5, 12, nullptr));
  writeOwned(folder, recipe("axsyncvl", new AuditFileDefObj, 4, 13, [](CtRecObj& rec, int n, std::mt19937&) {
               putText(rec, "User_ID", "USER" + std::to_string(n));
             }));
  // Transactions: fees (type 4, with amounts), costs, payments, archived
  // transactions and client funds, with the dates, times and amounts a
  // conversion must carry over to the bit.
  auto common = [clients](CtRecObj& rec, int n) {
    // Goes round the clients, so with four of them record 5 belongs to client 1 again. The dates
    // repeat after six records and the times after five, which varies their combinations. The
    // creation date is one step ahead of the date: record 5 has 01/01/2070 and no creation date.
    setText(rec, "CLIENT_ID", clientId((n - 1) % clients + 1));
    setText(rec, "DATE", pick(kFeeDates, n));
    setText(rec, "CREATE_DATE", pick(kFeeDates, n + 1));
    putI32(rec, "CREATE_TIME", pick(kTimes, n));
    putDouble(rec, "AMOUNT", pick(kAmounts, n));
    putText(rec, "USER_ID", "USER" + std::to_string(n % 3));
  };
  writeOwned(folder, recipe("axfee", new FeeFileDefObj14, clients * 2, 16,
                            [common](CtRecObj& rec, int n, std::mt19937&) {
                              common(rec, n);
                              // Each transaction file numbers from its own hundred: costs from
                              // 201, payments from 301, archive from 401, funds from 601. A number
                              // then tells the file it came from, as long as there are no more
                              // than 50 clients, two fees each.
                              putI32(rec, "REF_NUM", 100 + n);
                              putI16(rec, "TCODE", 1);
                              putI16(rec, "TCODE_TYPE", 4);
                              putI16(rec, "TIMEKEEPER", static_cast<int16_t>(n % 2 + 1));
                              // Rate, hours, worked hours and amount use different steps, so all
                              // four differ in a record: record 1 has 1234.5, 0.0, 9999999.99 and
                              // -0.01. The amount is not rate times hours.
                              putDouble(rec, "RATE", pick(kAmounts, n + 3));
                              putDouble(rec, "HOURS", pick(kAmounts, n + 1));
                              putDouble(rec, "WORKED_HOURS", pick(kAmounts, n + 2));
                              putText(rec, "PHASE_TASK", "L" + std::to_string(110 + n % 9));
                              putText(rec, "ACTIVITY", "A" + std::to_string(101 + n % 9));
                              putByte(rec, "HOLD", 'P');
                              putByte(rec, "SOURCE", 'B');
                            }));
  writeOwned(folder,
             recipe("axcost", new CostFileDefObj14, 8, 17, [common](CtRecObj& rec, int n, std::mt19937&) {
               common(rec, n);
               putI32(rec, "REF_NUM", 200 + n);
               putI16(rec, "TCODE", 10);
               // Type and EXPENSE_ADVANCE go together: even records have type 5 and E, odd ones
               // type 6 and A.
               putI16(rec, "TCODE_TYPE", static_cast<int16_t>(n % 2 + 5));
               putDouble(rec, "UNITS", pick(kAmounts, n + 1));
               putDouble(rec, "RATE", pick(kAmounts, n + 2));
               putDouble(rec, "ORIGINAL_AMT", pick(kAmounts, n + 4));
               putText(rec, "PHASE_TASK", "C" + std::to_string(210 + n));
               putText(rec, "ACTIVITY", "E" + std::to_string(301 + n));
               putByte(rec, "EXPENSE_ADVANCE", n % 2 == 0 ? 'E' : 'A');
             }));
  writeOwned(folder, recipe("axpymt", new PymtFileDefObj14, static_cast<int>(std::size(kReceipts)), 18,
                            [common](CtRecObj& rec, int n, std::mt19937&) {
                              common(rec, n);
                              putI32(rec, "REF_NUM", 300 + n);
                              putI16(rec, "TCODE", 20);
                              putI16(rec, "TCODE_TYPE", static_cast<int16_t>(n % 3 + 1));
                              putDouble(rec, "PAYMENT_LEFT", pick(kAmounts, n + 2));
                              putI32(rec, "GL_CHECK_NUM", 4000 + n);
                              putText(rec, "GL_REF", "REF" + std::to_string(n));
                              // The record count is the size of kReceipts, so each byte occurs
                              // exactly once, including the one with the high bit set and the
                              // character '3'.
                              putByte(rec, "GL_RECEIPT_TYPE", kReceipts[n - 1]);
                            }));
  writeOwned(folder, recipe("axarch", new ArchFileDefObj14, static_cast<int>(archiveKinds().size()), 19,
                            [common](CtRecObj& rec, int n, std::mt19937&) {
                              common(rec, n);
                              // The kind sets the type and sequence number, while the client,
                              // dates and amount come from common, so those do not depend on the
                              // kind.
                              const ArchiveKind& k = archiveKinds()[static_cast<size_t>(n - 1)];
                              putByte(rec, "REC_TYPE", static_cast<uint8_t>(k.recType));
                              putI16(rec, "TCODE_TYPE", k.tcodeType);
                              putI32(rec, "COST_PYMT_SEQNO", k.seq);
                              putI32(rec, "REF_NUM", 400 + n);
                              putDouble(rec, "HOURS", pick(kAmounts, n + 1));
                              putDouble(rec, "RATE", pick(kAmounts, n + 2));
                              putText(rec, "PHASE_TASK", "R" + std::to_string(410 + n));
                              putText(rec, "ACTIVITY", "V" + std::to_string(501 + n));
                              setText(rec, "STATEMENT_DATE", pick(kFeeDates, n + 2));
                              // Picked by n, not n - 1 as in axpymt, so record 1 has byte 3 and
                              // record 7 wraps round to byte 0.
                              putByte(rec, "GL_RECEIPT_TYPE", pick(kReceipts, n));
                            }));
  writeOwned(folder,
             recipe("axfund", new FundFileDefObj14, 5, 20, [common](CtRecObj& rec, int n, std::mt19937&) {
               common(rec, n);
               putI32(rec, "REFERENCE_NUMBER", 600 + n);
               putByte(rec, "RECORD_TYPE", n % 2 == 0 ? 'D' : 'A');
               putByte(rec, "FUND_APPLICATION", 'F');
               putByte(rec, "STATUS", 'O');
               putI16(rec, "TCODE", 30);
             }));
  // The link file under its old name: costs and archived transactions.
  writeOwned(folder, recipe("p8axcost", new APCostFileDefObj, 6, 14, [](CtRecObj& rec, int n, std::mt19937&) {
               // Odd records point to archived transactions and even ones to costs, with numbers
               // 9011, 9022 and so on up to 9066.
               setText(rec, "CLIENT_ID", clientId(n));
               putByte(rec, "AX_FILE", n % 2 == 0 ? 'C' : 'A');
               putI32(rec, "AX_SEQNO", 9000 + n * 11);
             }));
  // Puts a second file of the same layout beside p8axcost. Its one record sets AX_FILE alone,
  // which tells it from the six above.
  if (o.staleLinkFile) {
    writeOwned(folder, recipe("axp8cost", new APCostFileDefObj, 1, 15,
                              [](CtRecObj& rec, int, std::mt19937&) { putByte(rec, "AX_FILE", 'C'); }));
  }
  if (o.withAccountMap) writeAccountMap(folder);
  for (const std::string& name : billingVerifPairs())
    writeOwned(folder, recipe(name, new VerifLayout, 3, 20, nullptr));
  for (const std::string& name : billingVerifSingles()) writeFile(folder, name, "verification\r\n");
}

// Only kldIntegration is changed from the defaults of BillingOptions. The old program and the
// delivered one are then placed side by side under different names.
void writeSampleBilling(const Folder& folder) {
  BillingOptions o;
  o.kldIntegration = true;
  writeBillingFiles(folder, o);
  writeProgramFile(folder, "xbmain.exe", 14, 0);
  writeProgramFile(folder, "XBNEW.EXE", 15, 1);
}

// Writes nothing itself: it hands over writeSampleBilling for later, so it must be called before
// the sample is written, as mkv14sample does.
void registerBillingWriter() {
  registerProduct(kBillingProduct, "Ardox", writeSampleBilling);
}

}  // namespace vr::v14
