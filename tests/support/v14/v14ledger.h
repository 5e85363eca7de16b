// The version-14 general ledger: "k5config.dat" tagged "OLDKLD14", the
// client list "k5client.dat" / "k5client.idx", and per client its log
// "k5log.dat" (an 8-character version-14 tag) and its eight c-tree files in
// their version-14 layouts (the journal with a one-byte RECEIPT_TYPE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr::v14 {

class Folder;

// One client of the list.
struct GLClientEntry {
  std::string name;
  // The folder as the list stores it ("" the data folder, "GL\ONE\",
  // "Q:\LEDGER"): the program path the conversion uses.
  std::string listFolder;
  // Where the files go: a folder this writer made and the path inside it
  // ("" its top).
  const Folder* where = nullptr;
  std::string relative;
  bool deleted = false;
  bool withLog = true;
  int journalRecords = 24;
};

// The RECEIPT_TYPE bytes and AX_FILE letters the journal records take in
// turn (record n: index (n - 1) modulo the size).
const std::vector<uint8_t>& glReceiptTypeBytes();
const std::vector<char>& glAxFileLetters();

// The 52-byte version-14 log of client (seeded).
std::string glLogBytes(uint32_t seed, int client);

// Writes the settings file and the client list into folder (the data
// folder) and every client's files where its entry says.
void writeLedgerFiles(const Folder& folder, const std::vector<GLClientEntry>& clients);

// The sample ledger: a client in the sub-folder "GL\ONE\", one in the data
// folder and a deleted one.
void writeSampleLedger(const Folder& folder);
void registerLedgerWriter();

}  // namespace vr::v14
