// A transaction journal beside a valid data file or index file, damaged or
// made up by the input, then the file opened (which replays or discards the
// journal), read and closed. Every outcome must be a result, never a crash
// or a hang.
//
// Input: byte 0 selects: bit 0x01 the index file (else the data file); bit
// 0x02 the journal's payload is the rest of the input (byte 1: entry count)
// in a journal with a correct checksum; otherwise groups of 4 bytes (offset:
// 3 bytes, little-endian, modulo the size; value: xor mask) damage a valid
// journal, and bit 0x04 then sets its checksum right again.
#include "engine/store/storeinternal.h"
#include "fuzz/enginefuzzfiles.h"

using namespace vr::store;
using namespace vr::store::detail;
using namespace vr::store::fuzz;

namespace {

// A committed journal of the valid pair: for the data file, its first two
// pages with a record rewritten; for the index, puts and deletes on both
// key numbers.
std::string validJournal(bool index) {
  const Pair& pair = validPair();
  JournalHeader h;
  h.txnId = 77;
  h.kind = index ? JournalKind::Index : JournalKind::Data;
  std::string payload;
  uint32_t entries = 0;
  if (!index) {
    std::string image = pair.dataImage;
    image.resize(2 * kPage, '\0');
    std::string rec = record(500);
    image.replace(size_t(pair.positions[3]) + 16, rec.size(), rec);
    for (uint64_t page = 0; page < 2; ++page, ++entries) {
      append64(payload, page);
      append32(payload, kPage);
      payload.append(image, size_t(page * kPage), kPage);
    }
  } else {
    for (uint32_t i = 0; i < 6; ++i, ++entries) {
      uint32_t keyNo = i % 2;
      std::string key = keyOf(keyNo, record(600 + i));
      if (keyNo == 1) key += std::string("\0\0\x02\x00", 4);
      payload.push_back(char(i == 4 ? 2 : 1));
      append32(payload, keyNo);
      append16(payload, uint16_t(key.size()));
      payload += key;
      append16(payload, 8);
      append64(payload, pair.positions[i]);
    }
  }
  return buildJournal(h, entries, payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Pair& pair = validPair();
  if (size == 0) return 0;
  const bool index = (data[0] & 0x01) != 0;
  std::string journal;
  if ((data[0] & 0x02) != 0) {
    JournalHeader h;
    h.txnId = 78;
    h.kind = index ? JournalKind::Index : JournalKind::Data;
    uint32_t entries = size > 1 ? data[1] : 0;
    std::string payload = size > 2 ? std::string(reinterpret_cast<const char*>(data + 2), size - 2) : "";
    journal = buildJournal(h, entries, payload);
  } else {
    static const std::string valid[2] = {validJournal(false), validJournal(true)};
    journal = valid[index ? 1 : 0];
    for (size_t i = 1; i + 4 <= size; i += 4) {
      size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16) % journal.size();
      journal[at] = char(uint8_t(journal[at]) ^ data[i + 3]);
    }
    if ((data[0] & 0x04) != 0 && journal.size() >= 4) {
      uint8_t crc[4];
      put32(crc, crc32Of(journal.data(), journal.size() - 4));
      journal.replace(journal.size() - 4, 4, reinterpret_cast<const char*>(crc), 4);
    }
  }
  const std::string dataPath = scratchDir() + "/journal.dat";
  const std::string indexPath = scratchDir() + "/journal.idx";
  if (!writeFile(dataPath, pair.dataImage)) return 0;
  removeIndexFile(indexPath);
  if (!writeFile(indexPath, pair.indexImage)) return 0;
  const std::string target = index ? indexPath : dataPath;
  if (!writeFile(journalPath(canonicalPath(target)), journal)) return 0;
  if (index) {
    IndexFile ix;
    if (ix.open(indexPath, kExclusive) == Result::Ok) {
      readIndex(ix);
      ix.close();
    }
  } else {
    DataFile df;
    if (df.open(dataPath, kExclusive) == Result::Ok) {
      readData(df);
      df.close();
    }
  }
  ::unlink(journalPath(canonicalPath(target)).c_str());
  forgetKept(dataPath);
  return 0;
}
