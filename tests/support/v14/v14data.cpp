/*
 * Builds the folders and files of the version-14 samples from seeded random data, so that a caller
 * can ask afterwards what was written. Folder::make empties and marks a folder, and the writers
 * resolve their names inside it. writeCtFile copies a layout, adds the records fillRecord makes,
 * then stores resources, counter, definition and transaction mark in that order and checks the
 * finished file; seededText makes the same record again without a file. Both rely on fillRecord
 * drawing its random numbers in one fixed order. The database engine must be started before
 * writeCtFile, and products must be registered before writeProduct.
 */
#include "support/v14/v14data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/vrappstate.h"
#include "core/vrenv.h"
#include "data/vrctfile.h"
#include "data/vrctinit.h"
#include "data/vrctrec.h"
#include "data/vrcttrans.h"
#include "data/vrdefres.h"
#include "data/vrfiledef.h"
#include "data/vrfldobj.h"
#include "data/vrgenfile.h"
#include "platform/vrpath.h"
#include "platform/vrversion.h"

namespace fs = std::filesystem;

namespace vr::v14 {

namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("version-14 writer: " + text); }

// FNV-1a 32 of a text: a name's share of a seed, the same on every build.
uint32_t nameHash(const std::string& text) {
  uint32_t h = 2166136261u;
  // FNV-1a mixes the byte in before it multiplies, and the unsigned product wraps at 32 bits as
  // the hash requires. An empty text gives the start value.
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// seed_seq spreads the parts over the generator's state, so a change in one of them gives another
// stream. Callers end the list with a constant of their own, which keeps records, configuration
// files, programs and error logs apart under equal seeds.
std::mt19937 seededRng(std::initializer_list<uint32_t> parts) {
  std::seed_seq seq(parts.begin(), parts.end());
  return std::mt19937(seq);
}

// Both ends are included. The standard leaves the mapping of the engine's numbers to the library,
// so another library may turn the same seed into other values.
int pick(std::mt19937& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

// pick gives 0 to 99, so 0 percent is never true and 100 always. Each call uses up random numbers,
// so adding one shifts the values drawn after it.
bool chance(std::mt19937& rng, int percent) { return pick(rng, 0, 99) < percent; }

std::string bytesOf(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

void writeBytes(const std::string& native, const std::string& bytes) {
  std::error_code ec;
  // The error is passed over here: if the folder is missing, opening the file fails and the test
  // after close reports it. Closing first lets that test see a failed flush as well.
  fs::create_directories(fs::path(native).parent_path(), ec);
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write " + native);
}

// ---- seeded field values -----------------------------------------------------------

const char* const kWords[] = {"smith",   "jones",  "estate", "motion", "filed",    "court",  "hearing", "client",
                              "retainer", "deposit", "draft",  "review", "contract", "letter", "call",    "meeting",
                              "appeal",  "trust",  "probate", "lease",  "county",   "notice", "brief",   "summary"};

// Joins words until the target length is reached, then cuts: with a target of 8, "smith jones"
// becomes "smith jo"; with 6, "smith " loses its blank. The cut can fall inside a line break, and
// then the lone carriage return goes too. The first character is a letter, so the result is never
// empty.
std::string words(std::mt19937& rng, size_t maxLen, bool lines) {
  std::string s;
  const size_t target = static_cast<size_t>(pick(rng, 1, static_cast<int>(std::max<size_t>(maxLen, 1))));
  while (s.size() < target) {
    if (!s.empty()) s += (lines && chance(rng, 8)) ? "\r\n" : " ";
    std::string w = kWords[pick(rng, 0, static_cast<int>(std::size(kWords)) - 1)];
    if (chance(rng, 20)) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (chance(rng, 10)) w += std::to_string(pick(rng, 1, 9999));
    s += w;
  }
  s.resize(target);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// Starts with a letter; later places have a 30 percent chance of a digit. A maxLen below 1 counts
// as 1, so a code is never empty.
std::string upperCode(std::mt19937& rng, int maxLen) {
  std::string s;
  const int n = pick(rng, 1, std::max(maxLen, 1));
  for (int i = 0; i < n; ++i) s += static_cast<char>(i > 0 && chance(rng, 30) ? '0' + pick(rng, 0, 9) : 'A' + pick(rng, 0, 25));
  return s;
}

// A format with two numbers works as well: printf evaluates surplus arguments and ignores them.
std::string printf2(const char* format, int a, int b, int c = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The text a field of the given definition is set from.
std::string seededValue(const FldDefObj& f, std::mt19937& rng) {
  const int room = std::max(f.length - 1, 1);  // fixed texts keep a NUL
  switch (f.type) {
    case FT_ALPHA:
    case FT_PHONE:
    case FT_LOOKUP:
    case FT_RELATED_PARTY:
      return chance(rng, 6) ? std::string() : words(rng, static_cast<size_t>(f.type == FT_RELATED_PARTY ? 40 : room), false);
    case FT_CLIENT_ID:
      return printf2("%04d.%03d", pick(rng, 1, 9999), pick(rng, 1, 999));
    case FT_CALENDAR_CODE:
    case FT_TASK_CODE:
    case FT_USER:
    case FT_AOP_ID:
    case FT_LOCATION:
    case FT_MACROID:
      // Task Codes stop at 4 characters, which with their NUL fill the 5 bytes an unstamped file
      // holds.
      return upperCode(rng, std::min(room, f.type == FT_TASK_CODE ? 4 : 8));
    case FT_MONEY: {
      const int dollars = chance(rng, 10) ? -pick(rng, 0, 9999) : pick(rng, 0, 250000);
      const int cents = pick(rng, 0, 99);
      // The %d prints no sign for zero dollars, so about half of those amounts get a minus put in
      // front by hand. That yields values such as "-0.07", and "-0.00" when the cents are zero
      // too.
      return (dollars == 0 && chance(rng, 50) ? std::string("-") : std::string()) + printf2("%d.%02d", dollars, cents);
    }
    case FT_NUMBER:
      return printf2("%d.%03d", pick(rng, -5000, 99999), pick(rng, 0, 999));
    case FT_DATE:
      // Days end at 28, so a drawn date exists in whichever month it falls.
      return chance(rng, 5) ? std::string() : printf2("%02d/%02d/%04d", pick(rng, 1, 12), pick(rng, 1, 28), pick(rng, 1985, 2012));
    case FT_TIME: {
      if (chance(rng, 5)) return std::string();
      const int h = pick(rng, 0, 23);
      return printf2("%02d:%02d:%02d", h, pick(rng, 0, 59), pick(rng, 0, 59));
    }
    case FT_TIMEKEEPER:
    case FT_CATEGORY:
    case FT_TCODE:
      return std::to_string(pick(rng, 1, 999));
    case FT_SHORT:
      // About one value in five comes from the whole 16-bit range, which brings in negative and
      // extreme numbers.
      return std::to_string(chance(rng, 80) ? pick(rng, 0, 500) : pick(rng, -32768, 32767));
    case FT_LONG:
      return std::to_string(chance(rng, 70) ? pick(rng, 0, 100000) : static_cast<int32_t>(rng()));
    case FT_BOOLEAN:
      return chance(rng, 50) ? "Y" : "N";
    case FT_CHARACTER:
      return std::string(1, static_cast<char>('A' + pick(rng, 0, 25)));
    case FT_KLD_ACCOUNT:
      return printf2("%d.%02d", pick(rng, 1000, 9999), pick(rng, 0, 99));
    case FT_PVX_VENDOR:
      return std::to_string(pick(rng, 1, 999999));
    case FT_EMAIL:
      // Used where the working definition itself says E-Mail. Fields named in storedAsEmail are
      // still Alpha while records are filled and get plain words unless the recipe's fill sets
      // them.
      return chance(rng, 30) ? std::string() : upperCode(rng, 8) + "@example.com";
    case FT_FILE:
    case FT_BITMAP_FILE:
    case FT_WEB_PAGE:
      return chance(rng, 40) ? std::string() : "F:\\DOCS\\" + upperCode(rng, 8) + ".DOC";
    case FT_TIME_SPAN:
      return std::string();
    default:
      break;
  }
  // Types without a case of their own arrive here. Those of variable length get a memo text; the
  // rest stay empty.
  if (isVariableLengthType(f.type)) {
    // Memo texts: often empty or short, some of a few thousand characters,
    // a few as long as the field allows.
    const size_t limit = f.length > 0 ? static_cast<size_t>(f.length) : 32000;
    // The draw picks the upper bound, not the length: 25 in 100 are empty, 50 go up to 200
    // characters, 20 up to 3000 and 5 up to the limit. A field of length 100 keeps to 100 in each
    // case, and one without a length counts as 32000.
    const int kind = pick(rng, 0, 99);
    if (kind < 25) return std::string();
    if (kind < 75) return words(rng, std::min<size_t>(limit, 200), true);
    if (kind < 95) return words(rng, std::min<size_t>(limit, 3000), true);
    return words(rng, limit, true);
  }
  return std::string();
}

// The clock the record headers take their creation time from while records
// are written.
SystemTime recordClockValue;
// Installed as a plain function, so the time it gives has to sit in a variable outside it.
// fillRecord sets that variable; WriteScope installs the function and puts the previous one back.
void recordClock(SystemTime* t) { *t = recordClockValue; }

const char* const kUsers[] = {"ADMIN", "JSMITH", "MJONES", "KLEE", "RPATEL"};

// Fills record n of recipe into rec (the working definition's record): the
// header's user and time (into the clock above), every stored field's
// seeded value, then the recipe's own fill.
void fillRecord(CtRecObj& rec, const Folder& folder, const CtFileRecipe& recipe, int n, bool setHeader) {
  // The record number is part of the seed, so record 7 can be made without the six before it.
  // seededText relies on that.
  std::mt19937 rng = seededRng({folder.seed(), recipe.seed, static_cast<uint32_t>(n), 0x56313421u});
  const char* user = kUsers[pick(rng, 0, static_cast<int>(std::size(kUsers)) - 1)];
  SystemTime t;
  t.wYear = static_cast<uint16_t>(pick(rng, 2005, 2012));
  t.wMonth = static_cast<uint16_t>(pick(rng, 1, 12));
  t.wDay = static_cast<uint16_t>(pick(rng, 1, 28));
  t.wHour = static_cast<uint16_t>(pick(rng, 7, 19));
  t.wMinute = static_cast<uint16_t>(pick(rng, 0, 59));
  t.wSecond = static_cast<uint16_t>(pick(rng, 0, 59));
  // User and time are drawn above in either case, so the field values that follow are the same
  // with and without a header.
  if (setHeader) {
    recordClockValue = t;
    appState().currentUserId = user;
  }
  rec.initializeRecord();
  FileDefObj* def = rec.getFileDef();
  // The fields draw from one stream in physical order, so adding a field to a layout changes the
  // values of those after it. Virtual fields are not stored and take no draw.
  for (const std::string& name : def->physOrder()) {
    FldDefObj* f = def->searchFldName(name);
    if (f == nullptr || f->isVirtual()) continue;
    const std::string value = seededValue(*f, rng);
    if (BaseFldObj* obj = rec.fldPtr(name.c_str())) obj->setFromStr(value.c_str());
  }
  // Runs last so that it can overwrite seeded values, and goes on with the same generator.
  if (recipe.fill) recipe.fill(rec, n, rng);
}

// Both callers run this before they touch anything, so a bad recipe leaves existing files in
// place.
void checkRecipe(const CtFileRecipe& recipe) {
  if (recipe.name.empty()) fail("a c-tree file needs a name");
  if (recipe.layout == nullptr) fail(recipe.name + ": no layout");
  if (recipe.records < 0) fail(recipe.name + ": negative record count");
  if (recipe.defForm == DefForm::Stamped && recipe.version.empty()) fail(recipe.name + ": a stamped definition needs its version text");
}

// The working definition: a copy of the layout, laid out the way the form
// stores it (an unstamped file holds 5-byte Task Codes).
void prepareDefinition(FileDefObj& def, const CtFileRecipe& recipe) {
  // A layout still without fields is laid out in place, so the caller's object changes on first
  // use.
  if (recipe.layout->getFldCount() == 0) recipe.layout->staticFileInit();
  def = *recipe.layout;
  def.setVersion(recipe.defForm == DefForm::Stamped ? recipe.version : std::string());
  def.staticFileInit();
  // Set a second time because laying out empties the version text; it was set before that as well
  // because the layout depends on it.
  def.setVersion(recipe.defForm == DefForm::Stamped ? recipe.version : std::string());
}

// The definition resource's bytes in the recipe's form, rounded up as stored.
std::vector<uint8_t> definitionBytes(const FileDefObj& def, DefForm form,
                                     const std::vector<std::string>& storedAsEmail) {
  std::vector<uint8_t> bytes;
  if (storedAsEmail.empty()) {
    bytes = def.writeDefToMem();
  } else {
    // The types are changed in a copy: the records were written with Alpha fields, and the working
    // definition must go on saying so.
    FileDefObj stored;
    stored = def;
    for (const std::string& name : storedAsEmail) {
      FldDefObj* f = stored.searchFldName(name);
      if (f == nullptr || f->type != FT_ALPHA) fail(name + ": no Alpha field to store as E-Mail");
      f->type = FT_EMAIL;
    }
    stored.setHdrFlag(HDR_EMAIL, true);
    stored.setVersion(def.getVersion());
    bytes = stored.writeDefToMem();
  }
  if (form == DefForm::PreHeader) {
    // The header runs from the marker to the end of its flags word: 4 bytes
    // of marker and then the header length's worth.
    if (bytes.size() < 12 || loadI32(bytes.data()) != -1) fail("definition without its header");
    // The length at byte 8 counts from behind the marker. A length of 20 gives end = 24, so bytes
    // 0 to 23 go and what follows the header moves to the front.
    const size_t end = 4 + static_cast<size_t>(loadI32(bytes.data() + 8));
    if (end > bytes.size()) fail("definition header longer than the definition");
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  bytes.resize(static_cast<size_t>(defResLength(static_cast<int>(bytes.size()))), 0);
  return bytes;
}

// The working folder, the record clock and the user id while a file is
// written; all put back afterwards.
class WriteScope {
 public:
  // The old state is saved before the body changes anything. If the change of folder throws, the
  // destructor does not run, and there is nothing to put back yet.
  explicit WriteScope(const std::string& folder)
      : previousDir_(fs::current_path()), previousClock_(localTimeSource()), previousUser_(appState().currentUserId) {
    fs::current_path(folder);
    setLocalTimeSource(&recordClock);
  }
  ~WriteScope() {
    std::error_code ec;
    fs::current_path(previousDir_, ec);
    setLocalTimeSource(previousClock_);
    appState().currentUserId = previousUser_;
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

 private:
  fs::path previousDir_;
  LocalTimeSource previousClock_;
  std::string previousUser_;
};

// The writer's file object over the working definition.
class WriterFile : public CtFileObj {
 public:
  // Borrows the definition, which is a local of writeCtFile declared ahead of the file object and
  // so outlives it.
  explicit WriterFile(FileDefObj* def) { fileDef = def; }
};

void removeExisting(const std::string& relative) {
  for (const char* ext : {".dat", ".idx"}) {
    std::string native;
    // Repeats until no file answers to the name. A failed removal throws, since the same file
    // would otherwise be found again and again.
    while (resolveExisting(relative + ext, &native)) {
      std::error_code ec;
      if (!fs::remove(native, ec)) fail("cannot remove " + native);
    }
  }
}

std::string programName(const std::string& relative) {
  std::string native = toNativePath(relative);
  if (native.empty() || native[0] == '/' || relative.find(':') != std::string::npos) fail("not a relative name: " + relative);
  // A path part is ".." when it has a slash or an end of the text on both sides: "a/../b" is
  // refused, "a..b" passes. The test knows '/' alone as separator, so it has to look at the native
  // form.
  for (size_t at = 0; (at = native.find("..", at)) != std::string::npos; at += 2) {
    const bool startOk = at == 0 || native[at - 1] == '/';
    const bool endOk = at + 2 == native.size() || native[at + 2] == '/';
    if (startOk && endOk) fail("not a name inside the folder: " + relative);
  }
  return native;
}

// ---- the product registry -------------------------------------------------------------

struct ProductEntry {
  std::string name;
  ProductWriter writer;
};
std::map<int, ProductEntry>& products() {
  // Local to the function, so the map exists at the first registration, whichever source file that
  // comes from.
  static std::map<int, ProductEntry> map;
  return map;
}

}  // namespace

// ---- Folder ---------------------------------------------------------------------------

Folder Folder::make(const std::string& nativeFolder, uint32_t seed) {
  if (nativeFolder.empty()) fail("no folder given");
  // Made absolute at once, because writeCtFile changes the working folder and a relative path
  // would then point elsewhere.
  const fs::path dir = fs::absolute(fs::path(nativeFolder)).lexically_normal();
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) fail(dir.string() + " is not a folder");
    const bool empty = fs::is_empty(dir, ec);
    if (ec) fail("cannot list " + dir.string());
    // A folder with contents is emptied only if it carries the marker of an earlier run; an empty
    // one is taken as it is.
    if (!empty) {
      if (!fs::is_regular_file(dir / kMarkerName, ec))
        fail(dir.string() + " holds files the version-14 writer did not make; it is left alone");
      for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        fs::remove_all(e.path(), ec);
        if (ec) fail("cannot empty " + dir.string() + ": " + ec.message());
      }
    }
  } else if (!fs::create_directories(dir, ec) || ec) {
    fail("cannot create " + dir.string());
  }
  std::string path = dir.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The marker keeps the seed, so open can bring back a folder for which seededText gives the
  // values written.
  writeBytes(path + "/" + kMarkerName, "vrv14gen " + std::to_string(seed) + "\n");
  return Folder(path, seed);
}

Folder Folder::open(const std::string& nativeFolder) {
  if (nativeFolder.empty()) fail("no folder given");
  const fs::path dir = fs::absolute(fs::path(nativeFolder)).lexically_normal();
  std::ifstream in(dir / kMarkerName);
  std::string tag;
  unsigned long seed = 0;
  // A missing marker needs no test of its own: reading from a stream that did not open fails as
  // well.
  if (!(in >> tag >> seed) || tag != "vrv14gen") fail(dir.string() + " is not a folder the version-14 writer made");
  std::string path = dir.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return Folder(path, static_cast<uint32_t>(seed));
}

std::string Folder::file(const std::string& relative) const { return path_ + "/" + programName(relative); }

// ---- c-tree files ---------------------------------------------------------------------

void writeCtFile(const Folder& folder, const CtFileRecipe& recipe) {
  checkRecipe(recipe);
  if (!databaseInitialised()) fail(recipe.name + ": the database engine is not started");
  const std::string name = programName(recipe.name);
  FileDefObj def;
  prepareDefinition(def, recipe);

  // From here on names are relative to the sample folder. The scope is declared before the file
  // object, so the file object is gone before the old working folder comes back.
  WriteScope scope(folder.path());
  {
    std::error_code ec;
    const fs::path parent = fs::path(name).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) fail("cannot create the folder of " + recipe.name);
  }
  removeExisting(name);
  // A generic definition kept for this file describes the file replaced.
  for (const std::string& key : {name, folder.file(recipe.name)}) {
    // The definition may be kept under the relative or the absolute name, so both are tried. An
    // empty object takes its place.
    if (GenericFileDefMap::instance().find(key) != nullptr)
      GenericFileDefMap::instance().replace(key, std::make_unique<GenericFileDefObj>());
  }

  // The definition resource is written below in the asked form; the open
  // must not store the stamped one.
  def.setStored(true);
  auto rec = std::make_unique<CtRecObj>(&def);
  {
    WriterFile file(&def);
    if (!file.openFile(name.c_str(), CTF_EXCLUSIVE)) fail(recipe.name + ": cannot create (ctErr " + std::to_string(file.ctErr) + ")");
    file.recObj = rec.get();
    // The unique pointer owns rec. This guard is declared after file and so runs first, on an
    // exception too, and the file object is destroyed without a pointer to the record.
    struct Detach {
      WriterFile& f;
      ~Detach() { f.recObj = nullptr; }
    } detach{file};
    const int datno = file.dataFileNo();

    for (int n = 1; n <= recipe.records; ++n) {
      fillRecord(*rec, folder, recipe, n, true);
      if (file.addRecordPF() != 1)
        fail(recipe.name + ": record " + std::to_string(n) + " not added (ctErr " + std::to_string(file.ctErr) + ")");
    }

    for (const Resource& r : recipe.resources) {
      file.setResBufferSize(static_cast<int>(r.bytes.size()));
      // An empty resource has no bytes to copy, and its data pointer may be null, which must not
      // reach memcpy.
      if (!r.bytes.empty()) std::memcpy(file.getResBuffer(nullptr), r.bytes.data(), r.bytes.size());
      // Each resource gets a transaction of its own. The result is kept and tested after the
      // commit.
      CtTransProc tp;
      const int ok = file.updateResRec(r.type, r.number);
      tp.commit();
      if (ok != 1) fail(recipe.name + ": resource " + std::to_string(r.type) + "/" + std::to_string(r.number) + " not written");
    }

    // A negative value leaves the counter as the records left it. Otherwise it is set after them
    // and read back, so a value the engine did not take stops the run.
    if (recipe.serialCounter >= 0) {
      if (recipe.serialCounter > INT32_MAX) fail(recipe.name + ": serial counter out of range");
      const int32_t value = static_cast<int32_t>(recipe.serialCounter);
      if (ctCall(engine::FN_SET_HEADER, {datno, value, engine::ITEM_SERIAL}) != 0 ||
          ctCall(engine::FN_LAST_SERIAL, {datno}) != value) {
        fail(recipe.name + ": serial counter not set");
      }
    }

    // The open laid the definition out again, which empties its version text.
    def.setVersion(recipe.defForm == DefForm::Stamped ? recipe.version : std::string());
    if (!file.writeDefResource(definitionBytes(def, recipe.defForm, recipe.storedAsEmail))) fail(recipe.name + ": definition resource not written");

    // The transaction mark in both files, and the stored mode word with it:
    // a file left without the mark was kept outside transaction processing.
    const int32_t item = recipe.transactionMark ? engine::ITEM_SET_MARKS : engine::ITEM_CLEAR_MARKS;
    // The index file's number is the data file's plus one, so this pair covers both files.
    for (int32_t fileNo : {datno, datno + 1}) {
      if (ctCall(engine::FN_SET_HEADER, {fileNo, engine::MARK_FULL_LOG, item}) != 0)
        fail(recipe.name + ": transaction mark not set");
    }
    // Replaces one bit and keeps the rest of the mode: the bit is cleared first and set again if
    // the mark is wanted.
    int32_t mode = ctCall(engine::FN_FILE_ITEM, {datno, engine::ITEM_MODE}) & ~engine::MODE_TRAN_LOG;
    if (recipe.transactionMark) mode |= engine::MODE_TRAN_LOG;
    if (ctCall(engine::FN_SET_MODE, {datno, mode}) != 0) fail(recipe.name + ": file mode not set");
  }

  // What the file now carries at byte 99.
  std::string native;
  // The block above has ended, so the file object is gone before the file is read back from disk.
  if (!resolveExisting(name + ".dat", &native)) fail(recipe.name + ": data file missing after writing");
  std::ifstream in(native, std::ios::binary);
  char mark = 0;
  in.seekg(99);
  if (!in.get(mark)) fail(recipe.name + ": data file too short");
  // Bit 0x02 is tested by itself because the byte may hold others: 0x03 counts as marked, 0x01 as
  // not.
  if (((mark & 0x02) != 0) != recipe.transactionMark) fail(recipe.name + ": byte 99 does not carry the mark asked for");
}

std::string seededText(const Folder& folder, const CtFileRecipe& recipe, int n, const std::string& fieldName) {
  checkRecipe(recipe);
  // The last record made is kept: callers ask for one field after another.
  // The layout is recognised by a copy of it as it was given.
  struct Cache {
    const FileDefObj* layout = nullptr;
    std::unique_ptr<FileDefObj> given;
    std::unique_ptr<FileDefObj> def;
    std::unique_ptr<CtRecObj> rec;
    DefForm form = DefForm::Unstamped;
    std::string version, name;
    uint32_t folderSeed = 0, recipeSeed = 0;
    bool hasFill = false;
    int n = 0;
  };
  // Lives for the whole run and is shared by the callers, so calls from two threads must not
  // overlap.
  static Cache cache;
  // An equal pointer is not enough: another layout can later sit at the same address, or this one
  // can have changed, hence the comparison of contents. A layout without fields counts as new, as
  // prepareDefinition has to fill it first.
  const bool sameDef = cache.def && cache.layout == recipe.layout && cache.form == recipe.defForm &&
                       cache.version == recipe.version && recipe.layout->getFldCount() > 0 &&
                       cache.given->compareToNew(*recipe.layout) == 0 && recipe.layout->compareToNew(*cache.given) == 0;
  if (!sameDef) {
    // The old record was built over the old definition, so it has to go before that is replaced.
    cache.rec.reset();
    cache.def = std::make_unique<FileDefObj>();
    prepareDefinition(*cache.def, recipe);
    // Copied after prepareDefinition, which may just have filled the layout.
    cache.given = std::make_unique<FileDefObj>();
    *cache.given = *recipe.layout;
    cache.given->staticFileInit();
    cache.layout = recipe.layout;
    cache.form = recipe.defForm;
    cache.version = recipe.version;
    cache.rec = std::make_unique<CtRecObj>(cache.def.get());
    cache.n = 0;
  }
  // Functions cannot be compared, so of the fill only its presence is checked. Two recipes with
  // different fills must therefore differ in name, seed or layout, or the second gets the first
  // one's record.
  if (!sameDef || cache.n != n || cache.folderSeed != folder.seed() || cache.recipeSeed != recipe.seed ||
      cache.hasFill != bool(recipe.fill) || cache.name != recipe.name) {
    // Without the header part, so asking for a value leaves the clock and the user id alone.
    fillRecord(*cache.rec, folder, recipe, n, false);
    cache.n = n;
    cache.folderSeed = folder.seed();
    cache.recipeSeed = recipe.seed;
    cache.hasFill = bool(recipe.fill);
    cache.name = recipe.name;
  }
  BaseFldObj* obj = cache.rec->fldPtr(fieldName.c_str());
  if (obj == nullptr) fail(recipe.name + ": no field " + fieldName);
  // The text comes from the field and not from the seeded string, so it shows what the field made
  // of the value.
  return obj->cvtToStr();
}

Resource userVersionResource(const std::string& id, int32_t build) {
  if (id.size() > 6) fail("a user-file version id has at most 6 characters");
  Resource r;
  r.type = 65554;
  r.number = 1;
  // Bytes 0 to 5 stay zero, the id has 6 to 11 and the build number 12 to 15. An id of 6
  // characters reaches right up to the build number without a NUL; "AB" leaves four zeros.
  r.bytes.assign(16, '\0');
  std::memcpy(r.bytes.data() + 6, id.data(), id.size());
  storeI32(r.bytes.data() + 12, build);
  return r;
}

// ---- flat files -----------------------------------------------------------------------

void writeConfigFile(const Folder& folder, const std::string& name, const std::string& id, int size) {
  if (id.size() > 20) fail(name + ": a configuration id has at most 20 bytes");
  if (size < 20) fail(name + ": a configuration file has at least 20 bytes");
  std::mt19937 rng = seededRng({folder.seed(), nameHash(name), 0x43464721u});
  std::string bytes = id;
  // An id of exactly 20 bytes has no NUL behind it. With a size of 20 the random part is empty.
  bytes.resize(20, '\0');
  bytes += bytesOf(rng, static_cast<size_t>(size - 20));
  writeBytes(folder.file(name), bytes);
}

void writeProgramFile(const Folder& folder, const std::string& name, int majorVersion, int minor) {
  // A major version of -1 asks for a program without version data. The upper bound is that of the
  // 16-bit parts a version is made of.
  if (majorVersion < -1 || majorVersion > 65535 || minor < 0 || minor > 65535) fail(name + ": version out of range");
  std::mt19937 rng = seededRng({folder.seed(), nameHash(name), 0x45584521u});
  ProgramVersionInfo info;
  if (majorVersion >= 0) {
    const uint16_t build = static_cast<uint16_t>(pick(rng, 1, 9));
    const uint16_t revision = static_cast<uint16_t>(pick(rng, 100, 999));
    info.fileVersion = {static_cast<uint16_t>(majorVersion), static_cast<uint16_t>(minor), build, revision};
    info.productVersion = info.fileVersion;
    info.strings = {{kVerCompanyName, "VRX"},
                    {kVerFileVersion, info.fileVersionText()},
                    {kVerOriginalFilename, pathFileName(name)},
                    {kVerProductVersion, info.fileVersionText()}};
  }
  // A Windows program file, its version in its version resource, then
  // seeded bytes as the data a program carries behind its image.
  std::string bytes = encodePeProgramFile(majorVersion >= 0 ? &info : nullptr);
  bytes += bytesOf(rng, static_cast<size_t>(pick(rng, 500, 3000)));
  writeBytes(folder.file(name), bytes);
}

void writeFile(const Folder& folder, const std::string& name, const std::string& bytes) {
  writeBytes(folder.file(name), bytes);
}

// ---- old text error logs --------------------------------------------------------------

std::vector<ErrorLogEntry> seededErrorLog(uint32_t seed, int entries) {
  static const char* const kSystems[] = {"SC", "XB", "GL", "AP", "TA", "VL"};
  static const char* const kSources[] = {"VRCTFILE", "VRCTREC", "VLMAIN", "XBPOST", "GLJRNL"};
  static const char* const kFiles[] = {"VLFEE", "VLCOST", "XBARCH", "K5JRNL", "VRUSER14", "P8VEND"};
  static const char* const kMessages[] = {"Unable to add record", "Unable to open file", "Possible data corruption",
                                          "Record locked by another user", "Unable to rewrite record"};
  static const char* const kSteps[] = {"CMainFrame::OnPost", "CtFileObj::addRecordPF", "CList<CtFileObj*>::AddTail",
                                       "XBPostDlg::OnOK", "VLFeeRec::validateRec", "Fees & Costs::Post",
                                       "GLJournal::write", "CtFileObj::openFile"};
  std::mt19937 rng = seededRng({seed, 0x45524c21u});
  std::vector<ErrorLogEntry> out;
  for (int i = 0; i < entries; ++i) {
    ErrorLogEntry e;
    // The literal bounds here and below must match the tables above: six systems and files, five
    // sources and messages.
    e.system = kSystems[pick(rng, 0, 5)];
    e.date = printf2("%02d/%02d/%04d", pick(rng, 1, 12), pick(rng, 1, 28), pick(rng, 2006, 2012));
    e.time = printf2("%02d:%02d:%02d", pick(rng, 7, 19), pick(rng, 0, 59), pick(rng, 0, 59));
    e.user = kUsers[pick(rng, 0, static_cast<int>(std::size(kUsers)) - 1)];
    const int code = pick(rng, 1300, 2099);
    // The number has one to four parts: "1500", "1500-3", "1500-12-3" or "1500-12-40-0".
    switch (pick(rng, 0, 3)) {
      case 0: e.errorNumber = std::to_string(code); break;
      case 1: e.errorNumber = printf2("%d-%d", code, pick(rng, 0, 5)); break;
      case 2: e.errorNumber = printf2("%d-%d-%d", code, pick(rng, 1, 20), pick(rng, 0, 5)); break;
      default: e.errorNumber = printf2("%d-%d-%d", code, pick(rng, 1, 20), pick(rng, 2, 160)) + "-0"; break;
    }
    e.fileName = chance(rng, 70) ? kFiles[pick(rng, 0, 5)] : "";
    e.sourceFile = kSources[pick(rng, 0, 4)];
    e.releaseDate = "05/01/2010";
    e.version = printf2("14.%d.%d", pick(rng, 0, 3), pick(rng, 1, 9));
    e.fileHandler = chance(rng, 80) ? "ct827Sng.dll" : "ct827Mul.dll";
    e.serverName = "NONE";
    e.initialDir = chance(rng, 20) ? "F:\\Program Files\\VRX" : "F:\\VRX";
    e.currentDir = "F:\\VRX\\DATA";
    e.messageLines.push_back(kMessages[pick(rng, 0, 4)]);
    // When the entry names no file this line says VLFEE, so a message can name a file while
    // fileName is empty.
    if (chance(rng, 40)) e.messageLines.push_back("FileName: " + (e.fileName.empty() ? std::string("VLFEE") : e.fileName));
    if (chance(rng, 60)) {
      e.uerr = std::to_string(pick(rng, 0, 160));
      e.sysiocod = std::to_string(pick(rng, 0, 40));
    }
    if (chance(rng, 70)) e.additionalLines.push_back(printf2("ctErr = %d", pick(rng, 2, 160), 0));
    if (chance(rng, 30)) e.additionalLines.push_back("Client & Matter <" + std::to_string(pick(rng, 1, 9999)) + ">");
    const int steps = pick(rng, 1, 5);
    for (int s = 0; s < steps; ++s) e.traceback.push_back(kSteps[pick(rng, 0, static_cast<int>(std::size(kSteps)) - 1)]);
    out.push_back(std::move(e));
  }
  return out;
}

std::string errorLogText(const std::vector<ErrorLogEntry>& entries) {
  const std::string crlf = "\r\n";
  const std::string separator(78, '=');
  std::string s;
  for (const ErrorLogEntry& e : entries) {
    s += separator + crlf;
    s += "System: " + e.system + " Date: " + e.date + " Time: " + e.time + " User: " + e.user + crlf;
    if (!e.releaseDate.empty()) s += "Release Date: " + e.releaseDate + crlf;
    if (!e.version.empty()) s += "Version: " + e.version + crlf;
    // One line for two values: it appears when either is there, and the place of the other stays
    // blank.
    if (!e.fileHandler.empty() || !e.serverName.empty())
      s += "File Handler: " + e.fileHandler + " Server Name = " + e.serverName + crlf;
    if (!e.initialDir.empty()) s += "Initial working directory: " + e.initialDir + crlf;
    if (!e.currentDir.empty()) s += "Current working directory: " + e.currentDir + crlf;
    s += "Error Number: " + e.errorNumber + crlf;
    if (!e.fileName.empty()) s += "File Name: " + e.fileName + crlf;
    if (!e.sourceFile.empty()) s += "Source File: " + e.sourceFile + crlf;
    // This blank line ends the header block. Message, additional and traceback lines must not be
    // empty themselves, or they would end their block early.
    s += crlf;
    // Blocks end at a blank line.
    s += "Error Message:" + crlf;
    for (const std::string& line : e.messageLines) s += line + crlf;
    if (!e.uerr.empty() || !e.sysiocod.empty()) s += "uerr:" + e.uerr + " sysiocod:" + e.sysiocod + crlf;
    s += crlf;
    if (!e.additionalLines.empty()) {
      s += "Additional Information:" + crlf;
      for (const std::string& line : e.additionalLines) s += line + crlf;
      s += crlf;
    }
    if (!e.traceback.empty()) {
      s += "Traceback Path:" + crlf;
      for (const std::string& step : e.traceback) s += step + crlf;
      s += crlf;
    }
  }
  // A separator opens each entry and one more closes the last, so two entries have three of them
  // and an empty list gives an empty text.
  if (!entries.empty()) s += separator + crlf;
  return s;
}

// ---- products ---------------------------------------------------------------------------

void registerProduct(int productCode, const std::string& name, ProductWriter writer) {
  if (!writer) fail(name + ": no writer");
  // A second registration of a code replaces the first.
  products()[productCode] = ProductEntry{name, std::move(writer)};
}

bool writeProduct(const Folder& folder, int productCode) {
  auto it = products().find(productCode);
  // An unknown code is reported by false; a failure inside the writer comes out as its exception.
  if (it == products().end()) return false;
  it->second.writer(folder);
  return true;
}

std::vector<int> registeredProducts() {
  std::vector<int> codes;
  // The map keeps its keys sorted, so the codes come in ascending order whatever the order of
  // registration.
  for (const auto& entry : products()) codes.push_back(entry.first);
  return codes;
}

}  // namespace vr::v14
