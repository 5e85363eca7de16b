/*
 * Gives the reliability tests two independent views of the same index: what the index file holds,
 * read directly through the store layer, and what the data records call for, formed through the
 * call gate. expectIndexesAgreeWithData joins them: it forms the wanted entries while the pair is
 * open, closes it, then reads the index file and compares. Both lists must be in the same order,
 * since the vectors are compared element by element.
 */
#include "enginerel/relfixture.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "engine/store/ctstore.h"

namespace vr::test {

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const IndexEntryRow& e) {
  static const char* hex = "0123456789abcdef";
  os << "{key#" << e.keyNo << " ";
  // The unsigned type keeps both table subscripts within 0 to 15; byte 0xB4 prints as "b4".
  for (unsigned char c : e.key) os << hex[c >> 4] << hex[c & 15];
  return os << " @" << e.pos << "}";
}

std::vector<IndexEntryRow> indexEntries(const std::string& indexPath) {
  std::vector<IndexEntryRow> out;
  store::IndexFile idx;
  store::Result r = idx.open(indexPath, store::kShared);
  EXPECT_EQ(r, store::Result::Ok) << indexPath;
  if (r != store::Result::Ok) return out;
  for (uint32_t k = 0; k < idx.keyCount(); ++k) {
    store::IndexEntry e;
    r = idx.find(k, store::FindMode::First, "", e);
    while (r == store::Result::Ok) {
      out.push_back({k, e.key, e.pos});
      // Each step asks for a key strictly above the last one, so the walk relies on stored keys
      // being distinct within a key number.
      r = idx.find(k, store::FindMode::Greater, e.key, e);
    }
    EXPECT_EQ(r, store::Result::NotFound) << k;
  }
  EXPECT_EQ(idx.close(), store::Result::Ok);
  return out;
}

SharedCounter::SharedCounter() {
  // MAP_SHARED lets parent and children see the same word, provided the counter is constructed
  // before the fork.
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) value = static_cast<volatile int64_t*>(p);
  if (value) *value = 0;
}

SharedCounter::~SharedCounter() {
  if (value) ::munmap(const_cast<int64_t*>(value), 4096);
}

int RelTest::open(const std::string& name, int mode) {
  std::string n = base(name);
  return gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, mode}, {n.data()});
}

void RelTest::addFive(int datno, bool variable) {
  const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo"};
  // Two records share amount 10, so the AMOUNT index gets a real duplicate.
  const int32_t amounts[] = {10, 10, 30, 40, -5};
  const char* types[] = {"E", "F", "E", "F", "E"};
  for (int n = 0; n < 5; ++n) {
    SampleRec r;
    r.name(names[n]).amount(amounts[n]).type(types[n]).due(100 * (n + 1)).balance(n * 0.5);
    if (variable) r.notes(std::string(static_cast<size_t>(40 * (n + 1)), static_cast<char>('a' + n)));
    ASSERT_EQ(add(datno, r, variable), 0) << n;
  }
}

std::vector<std::pair<uint64_t, SampleRec>> RelTest::records(int datno) {
  std::vector<std::pair<uint64_t, SampleRec>> out;
  SampleRec r;
  int32_t rc = gate(engine::FN_FIRST, {datno}, {r.b});
  while (rc == 0) {
    // The position comes in two halves, so getHigh must follow this call directly. The cast to
    // unsigned stops a low half with its top bit set from spreading ones into the high half.
    uint32_t low = static_cast<uint32_t>(gate(engine::FN_CURRENT_POS, {datno}));
    uint64_t pos = (static_cast<uint64_t>(static_cast<uint32_t>(lib_.getHigh())) << 32) | low;
    out.emplace_back(pos, r);
    rc = gate(engine::FN_NEXT, {datno}, {r.b});
  }
  EXPECT_EQ(rc, engine::CT_INOT);
  return out;
}

std::vector<IndexEntryRow> RelTest::entriesForRecords(int datno) {
  // Member n of the sample: 0 sequence number, 1 NAME (unique), 2 AMOUNT,
  // 3 DUE for records of TYPE "E", 4 BALANCE; 2..4 allow duplicates.
  std::vector<IndexEntryRow> out;
  for (auto& [pos, rec] : records(datno)) {
    for (uint32_t n = 0; n < 5; ++n) {
      if (n == 3 && !(rec.b[27] == 'E' && rec.b[28] == 0)) continue;
      // With datno 10, NAME (n = 1) is key number 12.
      int keyno = datno + 1 + static_cast<int>(n);
      std::vector<uint8_t> key(200, 0);
      int32_t len = gate(engine::FN_FORM_KEY, {keyno, 0}, {rec.b, key.data()});
      EXPECT_GT(len, 0) << n;
      if (len <= 0) continue;
      EXPECT_NE(lib_.tfrmkey(static_cast<int16_t>(keyno), key.data()), nullptr);
      std::string stored(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(len));
      if (n >= 2) {
        // Position 0x1234 is appended as 00 00 12 34, high byte first, so equal keys sort by
        // position.
        for (int b = 3; b >= 0; --b) stored.push_back(static_cast<char>((pos >> (8 * b)) & 0xFF));
      }
      out.push_back({n, stored, pos});
    }
  }
  // Entries were gathered record by record; sorting groups them by key number, then key, as
  // indexEntries returns them.
  std::sort(out.begin(), out.end());
  return out;
}

void RelTest::expectIndexesAgreeWithData(const std::string& name) {
  int datno = open(name, 0x31);
  ASSERT_GE(datno, 0) << "isam " << isam();
  std::vector<IndexEntryRow> want = entriesForRecords(datno);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::vector<IndexEntryRow> have = indexEntries(base(name) + ".idx");
  EXPECT_EQ(have, want);
}

int RelTest::waitExit(pid_t pid) {
  return waitExitWithin(pid);
}

}  // namespace vr::test
