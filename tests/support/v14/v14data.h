// The version-14 writer: makes data folders as the suite's version-14
// programs left them, for the tests, the benchmarks and the sample data
// folder. c-tree files are written through our own definitions and engine
// in an old layout and then given the definition header as earlier versions
// stored it; flat configuration files carry their product's id; program
// files carry a version block or none; old text error logs follow the old
// reporter's format. Values come from a seed, so a folder can be made again
// byte for byte.
//
// A folder this writer makes carries its marker file "vrv14gen.id"; the
// writer refuses any other non-empty folder, so it never writes into real
// data.
//
// The writer needs the database engine started (data/vrctinit.h) and works
// with the data folder as the working folder while it writes (it sets and
// restores it). Main thread only. Failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vr {
class CtRecObj;
class FileDefObj;
}  // namespace vr

namespace vr::v14 {

inline constexpr const char* kMarkerName = "vrv14gen.id";

class Folder {
 public:
  // Makes nativeFolder (created when missing) a version-14 folder: it must be
  // empty, missing, or one this writer made (then it is emptied first).
  static Folder make(const std::string& nativeFolder, uint32_t seed);
  // A folder this writer made; anything else throws.
  static Folder open(const std::string& nativeFolder);

  const std::string& path() const { return path_; }  // native, no trailing '/'
  uint32_t seed() const { return seed_; }
  // The native path of a program path inside the folder ("VLSYSTEM\VLXREF.DAT").
  std::string file(const std::string& relative) const;

 private:
  Folder(std::string path, uint32_t seed) : path_(std::move(path)), seed_(seed) {}
  std::string path_;
  uint32_t seed_;
};

// How a file's definition header is stored.
enum class DefForm {
  Unstamped,  // header form with an empty version text (versions 12 to 14)
  PreHeader,  // the older form without the header: field count first
  Stamped,    // with the version text given in CtFileRecipe::version
};

struct Resource {
  uint32_t type = 0;
  uint32_t number = 1;
  std::string bytes;  // the data after the 9-byte resource head
};

// Fills one record: rec holds the seeded values already, n counts from 1.
using RecordFill = std::function<void(CtRecObj& rec, int n, std::mt19937& rng)>;

struct CtFileRecipe {
  std::string name;               // base name relative to the folder, "\" or "/"
  FileDefObj* layout = nullptr;   // the old layout (not owned)
  DefForm defForm = DefForm::Unstamped;
  std::string version;            // DefForm::Stamped only
  bool transactionMark = true;    // bit 0x02 of byte 99 of the data file
  int records = 0;
  uint32_t seed = 0;              // mixed with the folder's seed
  RecordFill fill;                // null: seeded values only
  std::vector<Resource> resources;
  int64_t serialCounter = -1;     // >= 0: the file's serial counter afterwards
  // Alpha fields of the layout that the stored definition gives the E-Mail
  // type (20), as version 14 kept its e-mail fields: fixed texts in the
  // records, type 20 in the definition.
  std::vector<std::string> storedAsEmail;
};

// Writes the data and index file pair (replacing one of that name). The
// engine numbers the records 1..records; the extended record headers carry
// seeded creation users and times (2005-2012). The transaction mark is set or
// cleared in both files, and the stored file mode word follows it. The
// pre-header form stores no header flags: a reader takes the record header
// from the data file's record schema.
void writeCtFile(const Folder& folder, const CtFileRecipe& recipe);

// The version resource of the version-14 user file (65554/1): id at byte 6
// (at most 6 characters), the build word at byte 12.
Resource userVersionResource(const std::string& id = "VRXV14", int32_t build = 1999);

// The seeded value of field fieldName of record n of a file written with
// recipe, as its text form; what the tests compare converted records with.
std::string seededText(const Folder& folder, const CtFileRecipe& recipe, int n, const std::string& fieldName);

// A flat configuration file: id (at most 20 bytes) at its start, zero-padded
// to 20 bytes, then size - 20 seeded bytes (size at least 20).
void writeConfigFile(const Folder& folder, const std::string& name, const std::string& id, int size = 512);

// A program file: a small Windows program (PE) file whose version resource
// gives the file version (major.minor.build.revision), followed by seeded
// bytes; majorVersion -1 writes one without resources.
void writeProgramFile(const Folder& folder, const std::string& name, int majorVersion, int minor = 0);

// Any other file with the given bytes.
void writeFile(const Folder& folder, const std::string& name, const std::string& bytes);

// One entry of an old text error log.
struct ErrorLogEntry {
  std::string system, date, time, user;  // date mm/dd/yyyy
  std::string errorNumber;               // "1340-12-2" and the like
  std::string fileName, sourceFile, releaseDate, version;
  std::string fileHandler, serverName, initialDir, currentDir;
  std::vector<std::string> messageLines;
  std::string uerr, sysiocod;
  std::vector<std::string> additionalLines;
  std::vector<std::string> traceback;
};
// Seeded entries and their text in the old reporter's format.
std::vector<ErrorLogEntry> seededErrorLog(uint32_t seed, int entries);
std::string errorLogText(const std::vector<ErrorLogEntry>& entries);

// Products register what their version-14 data looks like; writeProduct
// writes it into a folder.
using ProductWriter = std::function<void(const Folder& folder)>;
void registerProduct(int productCode, const std::string& name, ProductWriter writer);
// False when no writer is registered for the code.
bool writeProduct(const Folder& folder, int productCode);
std::vector<int> registeredProducts();

}  // namespace vr::v14
