/*
 * Writes the System Configuration's old-layout files and its flat firm record. writeSysConfigFiles
 * walks the conversion's own file list, creates each old layout, looks up the record filler by
 * file name and passes both to writeCtFile. The fillers overwrite chosen fields so that keys are
 * unique and references between files hold, using the record number for the pattern and the
 * generator for the variable parts. The same input has to give the same folder each time, so the
 * order of the generator's draws matters and some fields are stored as bytes.
 */
#include "support/v14/v14sysconfig.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/vrcodec.h"
#include "core/vrfileutil.h"
#include "data/vrctrec.h"
#include "support/v14/v14data.h"
#include "conversion/scconv/vrscconv.h"
#include "sysconfig/vrfirm.h"

namespace vr::v14 {

namespace {

// Puts the value straight into the record buffer, low byte first: 258 is stored as 02 01 and -1 as
// FF FF. The field must be two bytes wide.
void putShortAt(CtRecObj& rec, const char* field, int16_t value) {
  uint8_t* p = rec.buffer() + rec.getFileDef()->getFldOffset(field);
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Takes one draw per flag, and about a third come out as Y. A changed length or call order shifts
// the values of all later draws from the same generator.
std::string flags(std::mt19937& rng, size_t n) {
  std::string s(n, 'N');
  for (char& c : s) c = (rng() % 3 == 0) ? 'Y' : 'N';
  return s;
}

// Record fillers: the seeded values made into records the files accept
// (unique keys, valid user ids, encoded blocks, meaningful product codes).
void fillUser(CtRecObj& rec, int n, std::mt19937& rng) {
  // The number in the id keeps the key unique. Record 1 is the one user with a fixed name, and
  // also the one given MANAGER below.
  const std::string id = n == 1 ? "ADMIN" : "USER" + std::to_string(n);
  rec.fldRef("USER_ID").setFromStr(id.c_str());
  rec.fldRef("USER_NAME").setFromStr(("User number " + std::to_string(n)).c_str());
  rec.fldRef("PASSWORD").setFromStr(("pw" + std::to_string(rng() % 100000)).c_str());
  FileDefObj* d = rec.getFileDef();
  for (int a = 1; a <= 5; ++a) {
    const std::string f = "ACCESS" + std::to_string(a);
    // Users after the first get ACC1 to ACC3 in turn: user 2 has ACC3, user 3 ACC1, user 4 ACC2.
    // fillAccess writes those ids, so the references resolve. ACCESS2 to ACCESS5 are encoded empty
    // texts.
    const std::string v = n == 1 && a == 1 ? "MANAGER" : a == 1 ? "ACC" + std::to_string(n % 3 + 1) : "";
    rec.putStringEnc(d->getFldOffset(f), v.c_str(), d->getFldLen(f));
  }
  // The different divisors mix the switches: of 12 users, 6 and 12 are groups, 5 and 10 are
  // inactive, and 4, 8 and 12 are not login users.
  const bool group = n % 6 == 0;
  rec.fldRef("GROUP_SW").setFromStr(group ? "Y" : "N");
  rec.fldRef("INACTIVE_USER_SW").setFromStr(n % 5 == 0 ? "Y" : "N");
  rec.fldRef("LOGIN_USER_SW").setFromStr(n % 4 == 0 ? "N" : "Y");
  // The temporary string lives until the whole statement ends, so its c_str() is still valid
  // inside setFromStr.
  rec.fldRef("EMAIL_ADDRESS")
      .setFromStr(n % 2 == 0 ? ("user" + std::to_string(n) + "@firm.com").c_str() : "");
  // Groups get plain ids, each closed by a bar. The others get entries that end in Y and N
  // letters, one single-letter entry and no closing bar.
  rec.fldRef("USER_ID_LIST").setFromStr(group ? "USER2|USER3|" : "USER2YYN|X|ADMINNNY");
  rec.fldRef("PREFERENCES")
      .setFromStr(
          "\r\n[VIRUD Navigator Customization]\r\nMain Folder=32776,32900"
          "\r\n[ZA3 Navigator Customization]\r\nMain Folder=35033\r\nFile Folder=a||b");
}

void fillAccess(CtRecObj& rec, int n, std::mt19937& rng) {
  rec.fldRef("ACCESS_ID").setFromStr(("ACC" + std::to_string(n)).c_str());
  rec.fldRef("ACCESS_NAME").setFromStr(("Access " + std::to_string(n)).c_str());
  rec.fldRef("SM_ACCESS_FLAGS").setFromStr(flags(rng, 20).c_str());
  rec.fldRef("AX_ACCESS_FLAGS").setFromStr(flags(rng, 250).c_str());
  // Even records get a shorter text of 97 flags and odd ones 110, so both lengths occur in the
  // file.
  rec.fldRef("VL_ACCESS_FLAGS").setFromStr(flags(rng, n % 2 == 0 ? 97 : 110).c_str());
  for (const char* f : {"GL_ACCESS_FLAGS", "TR_ACCESS_FLAGS", "AP_ACCESS_FLAGS"}) {
    rec.fldRef(f).setFromStr(flags(rng, 70).c_str());
  }
}

void fillUserData(CtRecObj& rec, int n, std::mt19937& rng) {
  const int type = n % 2 == 0 ? 2 : 1;
  // The sizes repeat as 74, 111 and 37 bytes for records 1, 2 and 3.
  std::string block(static_cast<size_t>(37 * (n % 3 + 1)), '\0');
  for (char& c : block) c = static_cast<char>(rng() & 0xFF);
  std::string enc;
  encode(block.data(), static_cast<int>(block.size()), &enc, 2, 1);
  rec.fldRef("USER_ID").setFromStr(("USER" + std::to_string(n)).c_str());
  rec.fldRef("Store_Type").setFromStr(std::to_string(type).c_str());
  // This is the size before encoding, not the length of the text put in Raw_Data.
  rec.fldRef("Data_Length").setFromStr(std::to_string(block.size()).c_str());
  rec.fldRef("Raw_Data").setFromStr(enc.c_str());
}

void fillSupport(CtRecObj& rec, int n, std::mt19937&) {
  // Pairs of products backing up at one moment, and other events.
  static const int16_t products[] = {0, 1, 0, 1, 3, 4, 5, 6};
  static const int16_t features[] = {1, 12, 2, 13, 1, 4, 3, 7};
  const size_t i = static_cast<size_t>(n - 1) % 8;
  putShortAt(rec, "PRODUCT", products[i]);
  putShortAt(rec, "FEATURE", features[i]);
  // Date and time move on only when n / 8 does, so records 1 to 7 share one moment. Records 1 and
  // 2 are thus products 0 and 1 at the same time, as are 3 and 4; record 8 begins the next day
  // value.
  storeI32(rec.buffer() + rec.getFileDef()->getFldOffset("REC_DATE"), 2455000 + n / 8);
  storeI32(rec.buffer() + rec.getFileDef()->getFldOffset("REC_TIME"), 36000000 + (n / 8) * 60000);
  rec.fldRef("REC_USER").setFromStr("ADMIN");
  char* client = reinterpret_cast<char*>(rec.buffer() + rec.getFileDef()->getFldOffset("CLIENT_1"));
  // At most 12 of the 13 bytes are copied, so a NUL always ends the number. Record 1 holds three
  // blanks and 1001.001, and the remainder by 9000 keeps the whole part at four digits.
  std::memset(client, 0, 13);
  const std::string number = "   " + std::to_string(1000 + n % 9000) + ".001";
  std::memcpy(client, number.data(), std::min<size_t>(number.size(), 12));
  // The second client as stored bytes too: set through the field, the text
  // would be kept or dropped by the client number format an earlier run of
  // the process left (the folder would not be the same folder each time).
  char* second = reinterpret_cast<char*>(rec.buffer() + rec.getFileDef()->getFldOffset("CLIENT_2"));
  std::memset(second, 0, 13);
  // Records 3, 6, 9 and 12 get a second client, such as 2003.002 for record 3; in the others the
  // bytes stay NUL.
  if (n % 3 == 0) {
    const std::string other = "   " + std::to_string(2000 + n % 7000) + ".002";
    std::memcpy(second, other.data(), std::min<size_t>(other.size(), 12));
  }
}

void fillSettings(CtRecObj& rec, int n, std::mt19937&) {
  const std::string name = "Name" + std::to_string(n);
  rec.fldRef("SCOPE").setFromStr(std::to_string(n % 7).c_str());
  rec.fldRef("FOLDER").setFromStr("Folder");
  rec.fldRef("NAME").setFromStr(name.c_str());
  rec.fldRef("OFFLINE").setFromStr("N");
  rec.fldRef("VAL_TYPE").setFromStr("1");
  rec.fldRef("VALUE").setFromStr(("value " + std::to_string(n)).c_str());
  // PATH repeats FOLDER and NAME joined by a bar, so the three have to be changed together. Record
  // 1 gives Folder|Name1.
  rec.fldRef("PATH").setFromStr(("Folder|" + name).c_str());
}

// The keys must match the names in sysConfigFiles. The lookup uses at(), so a listed file without
// a filler throws instead of being written with unsuitable records.
const std::map<std::string, RecordFill>& fillers() {
  static const std::map<std::string, RecordFill> f = {{"vruser", fillUser},
                                                      {"vraccess", fillAccess},
                                                      {"vrudata", fillUserData},
                                                      {"vrconfig", fillSettings},
                                                      {"vrsupprt", fillSupport}};
  return f;
}

}  // namespace

void writeSysConfigFiles(const Folder& folder) {
  for (const SCFileRow& file : sysConfigFiles()) {
    // Owns the layout for one turn of the loop; the recipe holds a plain pointer to it, so the
    // file must be written before the turn ends.
    std::unique_ptr<FileDefObj> layout(file.makeOld());
    CtFileRecipe recipe;
    recipe.name = file.fileName;
    recipe.layout = layout.get();
    recipe.records = kSysConfigRecords;
    recipe.seed = 65554;
    recipe.fill = fillers().at(file.fileName);
    if (recipe.name == kUserFileName) recipe.resources = {userVersionResource("VRXV14", 1999)};
    writeCtFile(folder, recipe);
  }
  // The firm record: a flat file of one 279-byte record.
  std::string firm(kFirmRecordLength, '\0');
  const char name[] = "Seeded Firm";
  // Copies the 11 letters without their terminator; the other 268 bytes of the record stay NUL.
  std::memcpy(firm.data(), name, sizeof name - 1);
  writeFile(folder, kFirmFileName, firm);
}

void registerSysConfigWriter() {
  registerProduct(kSysConfigProduct, "System Configuration", writeSysConfigFiles);
}

}  // namespace vr::v14
