// The engine through its call gate: variable-length records, rebuild with
// the progress callback, resources, the stand-alone index file, damaged
// stored items, deletes that cannot happen, and record locks between two
// processes.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/enginefixture.h"
#include "engine/store/ctstore.h"
#include "platform/vrle.h"
#include "support/childwait.h"

namespace vr::test {
namespace {

std::vector<std::pair<char, std::string>> g_events;
std::vector<uint32_t> g_counters;

int32_t recordEvent(uint32_t counter, char event, const char* message) {
  g_events.emplace_back(event, message ? message : "");
  g_counters.push_back(counter);
  return 0;
}

class EngineFiles : public GateTest {
 protected:
  void addSome(int datno, bool variable = false) {
    const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo"};
    int32_t amounts[] = {10, 10, 30, 40, -5};
    const char* types[] = {"E", "F", "E", "F", "E"};
    for (int n = 0; n < 5; ++n) {
      SampleRec r;
      r.name(names[n]).amount(amounts[n]).type(types[n]).due(100 * (n + 1)).balance(n);
      if (variable) r.notes(std::string(static_cast<size_t>(50 * (n + 1)), static_cast<char>('a' + n)));
      ASSERT_EQ(add(datno, r, variable), 0) << n;
    }
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (const auto& [e, text] : g_events)
      if (e == 'm') m.push_back(text);
    return m;
  }
};

TEST_F(EngineFiles, VariableLengthRecordsReadWholeOrAskForRoom) {
  int datno = createSample("memo", true);
  ASSERT_GE(datno, 0);
  addSome(datno, true);
  std::vector<uint8_t> key = nameKey("charlie");
  key.resize(200);
  lib_.tfrmkey(static_cast<int16_t>(datno + 2), key.data());
  std::vector<uint8_t> buf(60);
  int32_t varLen = static_cast<int32_t>(buf.size());
  EXPECT_EQ(gate(engine::FN_EQUAL_VAR, {datno + 2}, {key.data(), buf.data(), &varLen}), engine::CT_VBSZ);
  EXPECT_EQ(varLen, kRecLen + 151);
  buf.resize(static_cast<size_t>(varLen));
  ASSERT_EQ(gate(engine::FN_EQUAL_VAR, {datno + 2}, {key.data(), buf.data(), &varLen}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + kRecLen), std::string(150, 'c'));
  EXPECT_EQ(gate(engine::FN_VAR_LENGTH, {datno}), kRecLen + 151);
  std::vector<uint8_t> again(static_cast<size_t>(varLen));
  ASSERT_EQ(gate(engine::FN_REREAD_VAR, {datno, varLen}, {again.data()}), 0);
  EXPECT_EQ(again, buf);
  // A fixed-length read gives the fixed part only.
  SampleRec fixed;
  ASSERT_EQ(gate(engine::FN_REREAD, {datno}, {fixed.b}), 0);
  EXPECT_EQ(fixed.nameOf(), "charlie");
  // Rewrite with a longer memo; the record may move and stays findable.
  SampleRec r;
  std::memcpy(r.b, buf.data(), kRecLen);
  r.notes(std::string(3000, 'z'));
  std::vector<uint8_t> longer = r.bytes();
  ASSERT_EQ(gate(engine::FN_REWRITE_VAR, {datno, static_cast<int32_t>(longer.size())}, {longer.data()}), 0);
  std::vector<uint8_t> big(4000);
  varLen = 4000;
  ASSERT_EQ(gate(engine::FN_EQUAL_VAR, {datno + 2}, {key.data(), big.data(), &varLen}), 0);
  EXPECT_EQ(varLen, kRecLen + 3001);
  // Step in physical order with a small buffer: 598 leaves the position.
  std::vector<uint8_t> small(kRecLen + 10);
  varLen = static_cast<int32_t>(small.size());
  EXPECT_EQ(gate(engine::FN_FIRST_VAR, {datno}, {small.data(), &varLen}), engine::CT_VBSZ);
  varLen = 4000;
  ASSERT_EQ(gate(engine::FN_FIRST_VAR, {datno}, {big.data(), &varLen}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(big.data()) + 10), "alpha");
}

TEST_F(EngineFiles, RebuildReportsItsPhasesAndRestoresTheIndexes) {
  int datno = createSample("client", true);
  ASSERT_GE(datno, 0);
  addSome(datno, true);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::filesystem::remove(dir_.file("client.idx"));
  std::filesystem::remove(dir_.file("client.idx-lock"));

  g_events.clear();
  g_counters.clear();
  ASSERT_EQ(gate(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&recordEvent)}), 0);
  SampleDesc d(dir_.file("client"), true);
  d.ifil.tfilno = -99;
  ASSERT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), 0) << uerr();
  std::vector<std::string> m = messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0], "Rebuilding data file...");
  EXPECT_EQ(m[1], "Checking space from deleted records.");
  int building = 0;
  for (const std::string& s : m) building += s.rfind("Building index #", 0) == 0;
  EXPECT_EQ(building, 5);  // one phase per index: the index count + 3 phases in all
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events[0].first, 'c');
  EXPECT_EQ(g_counters[0], 5u);

  std::string name = dir_.file("client");
  datno = gate(engine::FN_OPEN_STORED,
               {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_VAR_LEN | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  SampleRec r;
  ASSERT_EQ(find(datno + 2, 0, nameKey("delta"), &r), 0);
  EXPECT_EQ(r.amountOf(), 40);
  EXPECT_EQ(count(datno + 4), 3);  // the condition was kept
  EXPECT_EQ(count(datno + 1), 5);
}

// What a repair takes out of the records is kept beside the data file and
// named, with its byte count, through the rebuild callback (the channel the
// conversion log listens on): a killed writer's unfinished add cut off by
// the repairing open, a damaged record set aside by a rebuild.
TEST_F(EngineFiles, BytesARepairTakesOutAreKeptAndReported) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addSome(datno);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  const std::string dat = dir_.file("client.dat");
  auto lines = []() {
    std::vector<std::string> l;
    for (const auto& [e, text] : g_events)
      if (e == 'l') l.push_back(text);
    return l;
  };
  ASSERT_EQ(gate(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&recordEvent)}), 0);

  // A writer killed in its add: part of a slot past the end of file.
  std::string bytes;
  {
    std::ifstream in(dat, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t soundSize = bytes.size();
  const std::string unfinished(90, '\x5C');
  bytes += unfinished + std::string(4096, '\0');
  bytes[28] = 0;  // not closed cleanly
  {
    std::ofstream out(dat, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  g_events.clear();
  std::string name = dir_.file("client");
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_SHARED}, {name.data()});
  ASSERT_GE(datno, 0) << uerr();
  EXPECT_EQ(count(datno + 1), 5);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::vector<std::string> l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(),
                      "Data file " + dat + ": 90 bytes cut off at its end (copied to " + dat + ".cut).\r\n"),
            l.end())
      << ::testing::PrintToString(l);
  {
    std::ifstream in(dat + ".cut", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), unfinished);
  }

  // A damaged record found by a rebuild: the last one's kind byte.
  {
    std::ifstream in(dat, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(bytes.size(), soundSize);
  uint64_t last = 0;
  for (int i = 0; i < 8; ++i) last |= uint64_t(uint8_t(bytes[72 + size_t(i)])) << (8 * i);
  ASSERT_GT(last, 0u);
  ASSERT_LT(last, bytes.size());
  bytes[last] = static_cast<char>(bytes[last] ^ 0x5A);
  const std::string lastSlot = bytes.substr(last);
  {
    std::ofstream out(dat, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  g_events.clear();
  SampleDesc d(name);
  d.ifil.tfilno = -99;
  EXPECT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), engine::CT_REBUILD_BAD);
  l = lines();
  const std::string line = "Data file " + dat + ": " + std::to_string(lastSlot.size()) +
                           " bytes of damaged records set aside (copied to " + dat + ".cut2).\r\n";
  EXPECT_NE(std::find(l.begin(), l.end(), line), l.end()) << ::testing::PrintToString(l);
  {
    std::ifstream in(dat + ".cut2", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == lastSlot);
  }
}

TEST_F(EngineFiles, RebuildIntoAUniqueIndexLeavesDuplicatesOutAndSaysSo) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addSome(datno);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  g_events.clear();
  ASSERT_EQ(gate(engine::FN_REBUILD_CALLBACK, {100}, {reinterpret_cast<void*>(&recordEvent)}), 0);
  SampleDesc d(dir_.file("client"));
  d.idx[2].ikeydup = 0;  // AMOUNT made unique: alpha and bravo share 10
  d.idx[2].ikeylen = 4;
  d.ifil.tfilno = -99;
  EXPECT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), engine::CT_REBUILD_DUP);
  bool logged = false;
  for (const auto& [e, text] : g_events) logged |= e == 'l' && text.find("duplicate key") != std::string::npos;
  EXPECT_TRUE(logged);
  std::string name = dir_.file("client");
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  EXPECT_EQ(count(datno + 3), 4);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 5);  // no record was lost from the data file
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);

  // The rebuild an open makes after a crash leaves the same record out and
  // says so, naming the index file.
  const std::string dat = dir_.file("client.dat");
  std::string bytes;
  {
    std::ifstream in(dat, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes[28] = 0;  // not closed cleanly
  {
    std::ofstream out(dat, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  g_events.clear();
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_SHARED}, {name.data()});
  ASSERT_GE(datno, 0) << uerr();
  EXPECT_EQ(count(datno + 3), 4);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 5);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::vector<std::string> leftOut;
  for (const auto& [e, text] : g_events)
    if (e == 'l' && text.find("duplicate key") != std::string::npos) leftOut.push_back(text);
  ASSERT_EQ(leftOut.size(), 1u) << ::testing::PrintToString(g_events);
  EXPECT_EQ(leftOut[0].rfind("Index file " + dir_.file("client.idx") + ": index #3: duplicate key, record at position ", 0), 0u)
      << leftOut[0];
}

TEST_F(EngineFiles, ResourcesReadAddUpdateAndLockReread) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  uint8_t head[12] = {};
  uint32_t type = 65540, number = 1;
  std::memcpy(head, &type, 4);
  std::memcpy(head + 4, &number, 4);
  EXPECT_EQ(
      gate(engine::FN_READ_RES, {datno, 0, 0, 0, 12, engine::RES_HEAD_ONLY | engine::RES_BY_TYPE}, {head}),
      0);
  EXPECT_EQ(uerr(), engine::CT_RNOT);
  std::vector<uint8_t> rec(9 + 100, 0);
  std::memcpy(rec.data(), &type, 4);
  std::memcpy(rec.data() + 4, &number, 4);
  std::memset(rec.data() + 9, 'x', 100);
  EXPECT_EQ(gate(engine::FN_UPDATE_RES, {datno, static_cast<int32_t>(rec.size())}, {rec.data()}),
            engine::CT_RNOT_UPD);
  ASSERT_EQ(gate(engine::FN_ADD_RES, {datno, static_cast<int32_t>(rec.size())}, {rec.data()}), 0);
  EXPECT_EQ(gate(engine::FN_ADD_RES, {datno, static_cast<int32_t>(rec.size())}, {rec.data()}),
            engine::CT_RDUP);
  ASSERT_NE(
      gate(engine::FN_READ_RES, {datno, 0, 0, 0, 12, engine::RES_HEAD_ONLY | engine::RES_BY_TYPE}, {head}),
      0);
  uint32_t total;
  std::memcpy(&total, head + 8, 4);
  EXPECT_EQ(total, 109u);
  std::vector<uint8_t> whole(total);
  std::memcpy(whole.data(), &type, 4);
  std::memcpy(whole.data() + 4, &number, 4);
  int32_t pos = gate(engine::FN_READ_RES, {datno, 0, 0, 0, static_cast<int32_t>(total), engine::RES_BY_TYPE},
                     {whole.data()});
  ASSERT_NE(pos, 0);
  EXPECT_EQ(whole, rec);
  // Update, then re-read at the remembered position with a lock.
  std::memset(rec.data() + 9, 'y', 100);
  ASSERT_EQ(gate(engine::FN_UPDATE_RES, {datno, static_cast<int32_t>(rec.size())}, {rec.data()}), 0);
  pos = gate(engine::FN_READ_RES, {datno, 0, 0, 0, static_cast<int32_t>(total), engine::RES_BY_TYPE},
             {whole.data()});
  ASSERT_NE(pos, 0);
  std::vector<uint8_t> locked(total);
  lib_.setHigh(lib_.getHigh());
  ASSERT_NE(gate(engine::FN_READ_RES,
                 {datno, pos, 0, 0, static_cast<int32_t>(total), engine::RES_AT_POS | engine::RES_LOCK},
                 {locked.data()}),
            0);
  EXPECT_EQ(locked, rec);
  // The engine's own items are not resources the program can read.
  uint32_t reserved = 0xFFFF0001u;
  std::memcpy(head, &reserved, 4);
  EXPECT_EQ(
      gate(engine::FN_READ_RES, {datno, 0, 0, 0, 12, engine::RES_HEAD_ONLY | engine::RES_BY_TYPE}, {head}),
      0);
  EXPECT_EQ(uerr(), engine::CT_RNOT);
}

TEST_F(EngineFiles, StoredDescriptionAndSchemaReadBack) {
  int datno = createSample("client", true);
  ASSERT_GE(datno, 0);
  int32_t size = gate(engine::FN_GET_SCHEMA, {datno, 0, engine::SCHEMA_READ_MODE}, {nullptr});
  ASSERT_GT(size, 0);
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  ASSERT_EQ(gate(engine::FN_GET_SCHEMA, {datno, size, engine::SCHEMA_READ_MODE}, {buf.data()}), size);
  std::vector<std::pair<std::string, int>> fields;
  for (size_t off = 0;; off += CT_DODA_ENTRY_SIZE) {
    const char* name;
    std::memcpy(&name, buf.data() + off, sizeof name);
    if (name == nullptr) break;
    uint16_t type, len;
    std::memcpy(&type, buf.data() + off + 8, 2);
    std::memcpy(&len, buf.data() + off + 10, 2);
    fields.emplace_back(name, type * 10000 + len);
  }
  ASSERT_EQ(fields.size(), 9u);
  EXPECT_EQ(fields[3], std::make_pair(std::string("NAME"), 0x90 * 10000 + 13));
  EXPECT_EQ(fields[8], std::make_pair(std::string("NOTES"), 0x92 * 10000 + 1024));

  size = gate(engine::FN_GET_DESC, {datno, 0}, {nullptr});
  ASSERT_GT(size, 0);
  std::vector<uint8_t> desc(static_cast<size_t>(size) + 8);
  auto* f = reinterpret_cast<CtIfil*>(desc.data());
  ASSERT_EQ(gate(engine::FN_GET_DESC, {datno, size}, {desc.data()}), size);
  EXPECT_EQ(f->dnumidx, 5);
  EXPECT_EQ(f->dreclen, kRecLen);
  EXPECT_EQ(f->dfilmod & 4, 4);
  EXPECT_EQ(f->ix[2].ikeydup, 1);
  EXPECT_EQ(f->ix[4].seg[0].segmode, 9 | 0x10);
  EXPECT_EQ(f->ix[1].seg[0].soffset, 10);
}

TEST_F(EngineFiles, DamagedStoredItemsGiveErrorsNotCrashes) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  const std::string data = dir_.file("client.dat");
  std::string name = dir_.file("client");
  for (uint32_t type : {0xFFFF0001u, 0xFFFF0002u, 0xFFFF0003u}) {
    for (const std::string& junk : {std::string("VRFD\1\0\0\0\xff\xff", 10), std::string(3, '\xee'), std::string()}) {
      if (type == 0xFFFF0003u && junk.empty()) continue;  // an empty condition is no condition
      {
        store::DataFile df;
        ASSERT_EQ(df.open(data, store::kExclusive), store::Result::Ok);
        std::string old;
        store::ResourceInfo info;
        uint32_t number = type == 0xFFFF0003u ? 2u : 1u;
        bool had = df.readResource(type, number, old, &info) == store::Result::Ok;
        if (had) ASSERT_EQ(df.updateResource(type, number, "", junk), store::Result::Ok);
        else ASSERT_EQ(df.addResource(type, number, "", junk), store::Result::Ok);
        ASSERT_EQ(df.close(), store::Result::Ok);
      }
      EXPECT_LT(gate(engine::FN_OPEN_STORED,
                     {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED}, {name.data()}),
                0)
          << std::hex << type;
      EXPECT_NE(isam(), 0);
    }
    // Put back a sound file for the next item.
    std::filesystem::remove(data);
    std::filesystem::remove(dir_.file("client.idx"));
    std::filesystem::remove(dir_.file("client.idx-lock"));
    datno = createSample("client");
    ASSERT_GE(datno, 0);
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  }
  // A damaged header given by the program is refused before anything is made.
  SampleDesc d(dir_.file("other"));
  d.segs[1].segmode = 6;
  EXPECT_NE(gate(engine::FN_CREATE_PAIR, {}, {&d.ifil, nullptr}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other.dat")));
}

TEST_F(EngineFiles, ADeleteWhoseKeyIsMissingDeletesNothing) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  addSome(datno);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  {
    // Take charlie's AMOUNT entry out of the index behind the engine's back.
    // An entry under another amount takes its place, so that the entry
    // count still agrees with the records (else the open rebuilds).
    store::IndexFile idx;
    ASSERT_EQ(idx.open(dir_.file("client.idx"), store::kExclusive), store::Result::Ok);
    std::string k = {'\x80', 0, 0, 30};
    store::IndexEntry e;
    ASSERT_EQ(idx.find(2, store::FindMode::Equal, k, e), store::Result::Ok);
    ASSERT_EQ(idx.remove(2, k, e.pos), store::Result::Ok);
    ASSERT_EQ(idx.add(2, std::string{'\x80', 0, 0, 99}, e.pos), store::Result::Ok);
    ASSERT_EQ(idx.close(), store::Result::Ok);
  }
  std::string name = dir_.file("client");
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  SampleRec r;
  ASSERT_EQ(find(datno + 2, 0, nameKey("charlie"), &r), 0);
  EXPECT_EQ(gate(engine::FN_DELETE, {datno}), engine::CT_KNOT_DEL);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 5);
  EXPECT_EQ(find(datno + 2, 0, nameKey("charlie"), nullptr), 0);
  EXPECT_EQ(count(datno + 1), 5);
}

// A unique key's entry whose stored position was changed behind the
// engine's back (one changed byte may name another record's slot, or no
// record): the entry counts still agree, so only the positions show it. The
// first user's open finds it and rebuilds the index: every record is found
// once by every key, none answers for another.
TEST_F(EngineFiles, AnIndexEntryNamingAnotherPositionIsRebuiltAtOpen) {
  for (const bool onAnotherRecord : {true, false}) {
    SCOPED_TRACE(onAnotherRecord ? "another record's position" : "a position of no record");
    const std::string base = onAnotherRecord ? "moved" : "nowhere";
    int datno = createSample(base);
    ASSERT_GE(datno, 0);
    addSome(datno);
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
    {
      store::IndexFile idx;
      ASSERT_EQ(idx.open(dir_.file(base + ".idx"), store::kExclusive), store::Result::Ok);
      store::IndexEntry e, charlie, delta;
      for (store::Result r = idx.find(1, store::FindMode::First, {}, e); r == store::Result::Ok;
           r = idx.find(1, store::FindMode::Greater, e.key, e)) {
        if (e.key.rfind("CHARLIE", 0) == 0) charlie = e;
        if (e.key.rfind("DELTA", 0) == 0) delta = e;
      }
      ASSERT_NE(charlie.pos, 0u);
      ASSERT_NE(delta.pos, 0u);
      ASSERT_EQ(idx.remove(1, charlie.key, charlie.pos), store::Result::Ok);
      ASSERT_EQ(idx.add(1, charlie.key, onAnotherRecord ? delta.pos : charlie.pos + 1), store::Result::Ok);
      ASSERT_EQ(idx.close(), store::Result::Ok);
    }
    std::string name = dir_.file(base);
    datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_SHARED}, {name.data()});
    ASSERT_GE(datno, 0);
    for (const char* who : {"charlie", "delta", "alpha"}) {
      SampleRec r;
      ASSERT_EQ(find(datno + 2, 0, nameKey(who), &r), 0) << who;
      EXPECT_EQ(who, r.nameOf());
    }
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(count(datno + k), 5) << "key " << k;
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  }
}

TEST_F(EngineFiles, StandAloneIndexFileMapsKeysToValues) {
  std::string path = dir_.file("VLArc0.idx");
  int n = gate(engine::FN_FREE_FILE_NO, {1});
  ASSERT_GT(n, 0);
  ASSERT_EQ(gate(engine::FN_CREATE_INDEX,
                 {n, 45, 12, 0, 0, 32768, engine::MODE_INDEX_TRAN | engine::MODE_TRAN_LOG}, {path.data()}),
            0);
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {n, engine::MARK_FULL_LOG, engine::ITEM_SET_MARKS}), 0);
  ASSERT_EQ(gate(engine::FN_LOW_CLOSE, {n, 0}), 0);
  n = gate(engine::FN_FREE_FILE_NO, {1});
  ASSERT_EQ(gate(engine::FN_LOW_OPEN,
                 {n, engine::MODE_INDEX_TRAN | engine::MODE_TRAN_LOG | engine::MODE_SHARED}, {path.data()}),
            0);
  auto mk = [](char c) { std::vector<uint8_t> k(45, 0); k[0] = 1; k[1] = static_cast<uint8_t>(c); return k; };
  std::vector<uint8_t> a = mk('A'), b = mk('B'), c = mk('C'), zero(45, 0), out(45);
  ASSERT_EQ(gate(engine::FN_KEY_ADD, {n, 7}, {b.data()}), 0);
  ASSERT_EQ(gate(engine::FN_KEY_ADD, {n, 9}, {a.data()}), 0);
  EXPECT_EQ(gate(engine::FN_KEY_ADD, {n, 8}, {a.data()}), engine::CT_KDUP);
  EXPECT_EQ(gate(engine::FN_KEY_VALUE, {n}, {a.data()}), 9);
  EXPECT_EQ(gate(engine::FN_KEY_VALUE, {n}, {c.data()}), 0);
  EXPECT_EQ(uerr(), engine::CT_INOT);
  EXPECT_EQ(gate(engine::FN_KEY_GREATER, {n}, {zero.data(), out.data()}), 9);
  EXPECT_EQ(out, a);
  EXPECT_EQ(gate(engine::FN_KEY_GREATER, {n}, {a.data(), out.data()}), 7);
  EXPECT_EQ(out, b);
  EXPECT_EQ(gate(engine::FN_KEY_GREATER, {n}, {b.data(), out.data()}), 0);
  EXPECT_EQ(gate(engine::FN_KEY_LESS, {n}, {c.data(), out.data()}), 7);
  EXPECT_EQ(gate(engine::FN_COUNT_KEYS, {n}), 2);
  // Deleting with a value the key does not carry deletes nothing.
  EXPECT_EQ(gate(engine::FN_KEY_DELETE, {n, 8}, {a.data()}), engine::CT_KNOT_DEL);
  EXPECT_EQ(gate(engine::FN_KEY_DELETE, {n, 9}, {a.data()}), 0);
  EXPECT_EQ(gate(engine::FN_KEY_DELETE, {n, 9}, {a.data()}), engine::CT_KNOT_DEL);
  EXPECT_EQ(gate(engine::FN_COUNT_KEYS, {n}), 1);
  // Inside a transaction a save point and rollback undo an add.
  ASSERT_NE(gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}), 0);
  int32_t sp = gate(engine::FN_SAVE_POINT);
  ASSERT_GT(sp, 0);
  ASSERT_EQ(gate(engine::FN_KEY_ADD, {n, 3}, {c.data()}), 0);
  ASSERT_EQ(gate(engine::FN_ROLLBACK, {sp}), 0);
  ASSERT_EQ(gate(engine::FN_COMMIT, {engine::TRAN_END}), 0);
  EXPECT_EQ(gate(engine::FN_KEY_VALUE, {n}, {c.data()}), 0);
  EXPECT_EQ(gate(engine::FN_LOW_CLOSE, {n, 0}), 0);
  // Opened read-only, alone and beside a writer: the keys are read, a
  // change is refused, and the last user leaves no lock file beside it.
  for (int withWriter = 0; withWriter < 2; ++withWriter) {
    SCOPED_TRACE(withWriter ? "beside a writer" : "alone");
    int w = -1;
    if (withWriter) {
      w = gate(engine::FN_FREE_FILE_NO, {1});
      ASSERT_EQ(gate(engine::FN_LOW_OPEN, {w, engine::MODE_SHARED}, {path.data()}), 0);
    }
    int ro = gate(engine::FN_FREE_FILE_NO, {1});
    ASSERT_EQ(gate(engine::FN_LOW_OPEN, {ro, engine::MODE_READ_ONLY | engine::MODE_SHARED}, {path.data()}), 0)
        << "isam " << isam() << " errno " << inst_->sysiocod;
    EXPECT_EQ(gate(engine::FN_KEY_VALUE, {ro}, {b.data()}), 7);
    EXPECT_EQ(gate(engine::FN_COUNT_KEYS, {ro}), 1);
    EXPECT_EQ(gate(engine::FN_KEY_ADD, {ro, 5}, {c.data()}), engine::CT_RONLY);
    EXPECT_EQ(gate(engine::FN_LOW_CLOSE, {ro, 0}), 0);
    if (withWriter) {
      EXPECT_TRUE(std::filesystem::exists(path + "-lock")) << "the writer still has it open";
      EXPECT_EQ(gate(engine::FN_LOW_CLOSE, {w, 0}), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path + "-lock"));
  }
}

class EngineTwoUsers : public GateTest {
 protected:
  EngineTwoUsers() : GateTest("libct827Mul.so") {}
};

TEST_F(EngineTwoUsers, SecondProcessGets42UntilTheFirstUnlocks) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(add(datno, SampleRec().name("alpha")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::string name = dir_.file("client");
  ChildLink link;
  ASSERT_TRUE(link.ok());
  pid_t pid = link.fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The other user: its own instance, its own open of the files.
    auto fail = [](int code) { ::_exit(code); };
    CtGlobals* mine = lib_.initGV("other");
    if (!mine || lib_.setGV(mine) != 0) fail(10);
    CtArgs a{};
    a.i[1] = 1019;
    if (lib_.ctree(engine::FN_INIT, &a) != 0) fail(11);
    a = CtArgs{};
    a.i[0] = -1;
    a.i[1] = 0x31;
    a.p[0] = name.data();
    int d = lib_.ctree(engine::FN_OPEN_STORED, &a);
    if (d < 0) fail(12);
    std::vector<uint8_t> k = nameKey("alpha");
    k.resize(200);
    lib_.tfrmkey(static_cast<int16_t>(d + 2), k.data());
    a = CtArgs{};
    a.i[0] = d + 2;
    a.p[0] = k.data();
    int32_t pos = lib_.ctree(engine::FN_KEY_VALUE, &a);
    if (pos == 0) fail(13);
    a = CtArgs{};
    a.i[0] = d;
    a.i[1] = pos;
    a.i[2] = 2;
    lib_.setHigh(0);
    if (lib_.ctree(engine::FN_LOCK, &a) != 0) fail(14);
    if (!link.send('L')) fail(15);
    if (!link.expect('U')) fail(16);
    a.i[2] = 0;
    if (lib_.ctree(engine::FN_LOCK, &a) != 0) fail(17);
    // An add by this user takes the next sequence number of the file.
    SampleRec added;
    added.name("bravo");
    a = CtArgs{};
    a.i[0] = d;
    a.p[0] = added.b;
    if (lib_.ctree(engine::FN_ADD, &a) != 0) fail(20);
    if (!link.send('u')) fail(18);
    if (!link.expect('X')) fail(19);
    ::_exit(0);
  }
  ASSERT_TRUE(link.expect('L')) << "the other user did not lock the record";
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  std::vector<uint8_t> k = nameKey("alpha");
  k.resize(200);
  lib_.tfrmkey(static_cast<int16_t>(datno + 2), k.data());
  int32_t pos = gate(engine::FN_KEY_VALUE, {datno + 2}, {k.data()});
  ASSERT_NE(pos, 0);
  lib_.setHigh(0);
  EXPECT_EQ(gate(engine::FN_LOCK, {datno, pos, engine::RECLOCK_WRITE}), engine::CT_DLOK);
  // A rewrite of the locked record is refused as well.
  SampleRec r;
  ASSERT_EQ(find(datno + 2, 0, nameKey("alpha"), &r), 0);
  r.amount(5);
  EXPECT_EQ(gate(engine::FN_REWRITE, {datno}, {r.b}), engine::CT_DLOK);
  ASSERT_TRUE(link.send('U'));
  ASSERT_TRUE(link.expect('u')) << "the other user did not unlock the record";
  EXPECT_EQ(gate(engine::FN_LOCK, {datno, pos, engine::RECLOCK_WRITE}), 0);
  EXPECT_EQ(gate(engine::FN_REWRITE, {datno}, {r.b}), 0);
  EXPECT_EQ(gate(engine::FN_LOCK, {datno, pos, engine::RECLOCK_FREE}), 0);
  EXPECT_EQ(gate(engine::FN_LOCK, {datno, pos, engine::RECLOCK_FREE}), engine::CT_NOLK);
  // The other user's add is seen here, and sequence numbers do not collide.
  ASSERT_EQ(add(datno, SampleRec().name("charlie")), 0);
  SampleRec b2, c2;
  ASSERT_EQ(find(datno + 2, 0, nameKey("bravo"), &b2), 0);
  ASSERT_EQ(find(datno + 2, 0, nameKey("charlie"), &c2), 0);
  EXPECT_EQ(b2.seq(), 2);
  EXPECT_EQ(c2.seq(), 3);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 3);
  ASSERT_TRUE(link.send('X'));
  EXPECT_EQ(link.wait(), 0);
}

// A read-only open (mode 0x2, without the shared bit) is shared and only
// reads the index: a writer opens the pair beside it and adds, the reader
// sees the add; and a user with read rights only on the files opens and
// reads them.
TEST_F(EngineTwoUsers, AReadOnlyOpenIsSharedAndNeedsNoWriteRights) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(add(datno, SampleRec().name("alpha")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::string name = dir_.file("client");
  // In a child: its own instance opens the pair read-only and finds the
  // record named; 0 when found.
  auto reader = [this, &name](ChildLink* link) {
    CtGlobals* mine = lib_.initGV("reader");
    if (!mine || lib_.setGV(mine) != 0) return 10;
    CtArgs a{};
    a.i[1] = 1019;
    if (lib_.ctree(engine::FN_INIT, &a) != 0) return 11;
    a = CtArgs{};
    a.i[0] = -1;
    a.i[1] = 0x2;
    a.p[0] = name.data();
    int d = lib_.ctree(engine::FN_OPEN_STORED, &a);
    if (d < 0) return 12;
    if (link != nullptr && (!link->send('R') || !link->expect('A'))) return 13;
    for (const char* n : {"alpha", "bravo"}) {
      if (link == nullptr && std::strcmp(n, "bravo") == 0) break;
      std::vector<uint8_t> k = nameKey(n);
      k.resize(200);
      lib_.tfrmkey(static_cast<int16_t>(d + 2), k.data());
      a = CtArgs{};
      a.i[0] = d + 2;
      a.p[0] = k.data();
      if (lib_.ctree(engine::FN_KEY_VALUE, &a) == 0) return 14;
    }
    a = CtArgs{};
    a.i[0] = d;
    return lib_.ctree(engine::FN_CLOSE_PAIR, &a) == 0 ? 0 : 15;
  };
  {
    ChildLink link;
    ASSERT_TRUE(link.ok());
    pid_t pid = link.fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(reader(&link));
    ASSERT_TRUE(link.expect('R')) << "the reader did not open the pair";
    datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_SHARED}, {name.data()});
    ASSERT_GE(datno, 0) << "a writer beside a read-only open: " << isam();
    ASSERT_EQ(add(datno, SampleRec().name("bravo")), 0);
    ASSERT_TRUE(link.send('A'));
    EXPECT_EQ(link.wait(), 0) << "the reader did not find the writer's add";
    ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  }
  // Read rights only: the files 0444, in a folder the user may write (for
  // LMDB's lock file).
  ::chmod(dir_.str().c_str(), 0777);
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) ::chmod(e.path().c_str(), 0444);
  EXPECT_EQ(runAsNobody([&] { return reader(nullptr); }), 0);
  if (::geteuid() == 0) {
    // A user who may not even read the files is refused, not served.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) ::chmod(e.path().c_str(), 0400);
    EXPECT_EQ(runAsNobody([&] { return reader(nullptr); }), 12);
  }
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

std::vector<uint8_t> rawBytes(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

class EngineConversionFlow : public GateTest {};

TEST_F(EngineConversionFlow, DataOnlyCopyKeepsHeadersThenRebuildIndexesIt) {
  // The new file is made, closed, and opened without its indexes: the
  // records keep the sequence numbers the copy gives them.
  SampleDesc d(dir_.file("newfile"));
  ASSERT_EQ(gate(engine::FN_CREATE_PAIR, {}, {&d.ifil, nullptr}), 0);
  int datno = d.ifil.tfilno;
  ASSERT_EQ(gate(engine::FN_PUT_SCHEMA, {datno, static_cast<int32_t>(d.schema.size())}, {d.schema.data()}),
            0);
  char cond[] = "strcmp(Type, \"E\") == 0";
  ASSERT_EQ(gate(engine::FN_PUT_CONDITION, {datno + 4}, {cond}), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  ASSERT_EQ(gate(engine::FN_STORE_DESC, {}, {&d.ifil, nullptr}), 0);
  SampleDesc alone(dir_.file("newfile"));
  alone.ifil.dnumidx = 0;
  alone.ifil.dfilmod = engine::MODE_TRAN_LOG;
  ASSERT_EQ(gate(engine::FN_OPEN_GIVEN, {}, {&alone.ifil, nullptr}), 0) << uerr();
  datno = alone.ifil.tfilno;
  ASSERT_GE(datno, 0);
  // As the conversion copies: the appends gathered, written at the close.
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno, 1, engine::ITEM_GATHER_APPENDS}), 0);
  const int32_t seqs[] = {7, 3, 12};
  const char* names[] = {"old seven", "old three", "old twelve"};
  for (int n = 0; n < 3; ++n) {
    SampleRec r;
    r.name(names[n]).type(n == 1 ? "E" : "F");
    std::memcpy(r.b + 2, &seqs[n], 4);
    ASSERT_EQ(add(datno, r), 0);
  }
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno}), 12);  // the counter follows the numbers the records carry
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);

  d.ifil.tfilno = -99;
  ASSERT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), 0);
  std::string name = dir_.file("newfile");
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  SampleRec r;
  std::vector<uint8_t> seqKey(4);
  int32_t three = 3;
  std::memcpy(seqKey.data(), &three, 4);
  ASSERT_EQ(find(datno + 1, 0, seqKey, &r), 0);
  EXPECT_EQ(r.nameOf(), "old three");
  EXPECT_EQ(count(datno + 4), 1);
  ASSERT_EQ(add(datno, SampleRec().name("new one")), 0);
  ASSERT_EQ(find(datno + 2, 0, nameKey("new one"), &r), 0);
  EXPECT_EQ(r.seq(), 13);
  // Only an exclusive open gathers.
  EXPECT_EQ(gate(engine::FN_SET_HEADER, {datno, 1, engine::ITEM_GATHER_APPENDS}), 24);
}

TEST_F(EngineConversionFlow, LargeFileKeysCarryEightBytePositions) {
  SampleDesc d(dir_.file("big"));
  d.idx[2].ikeylen = 12;  // 4 + 8
  d.idx[3].ikeylen = 12;
  d.idx[4].ikeylen = 16;
  uint8_t blocks[2 * CT_XCREBLK_SIZE] = {};
  uint32_t modeWord = 0x40000240u, ext = 65536;
  std::memcpy(blocks, &modeWord, 4);
  std::memcpy(blocks + 20, &ext, 4);
  std::memcpy(blocks + CT_XCREBLK_SIZE, &modeWord, 4);
  ASSERT_EQ(gate(engine::FN_CREATE_PAIR, {}, {&d.ifil, blocks}), 0) << uerr();
  int datno = d.ifil.tfilno;
  ASSERT_EQ(add(datno, SampleRec().name("one").amount(5)), 0);
  ASSERT_EQ(add(datno, SampleRec().name("two").amount(5)), 0);
  std::vector<std::string> seen;
  SampleRec r;
  int32_t rc = find(datno + 3, 0, intKey(5), &r);
  while (rc == 0) {
    seen.push_back(r.nameOf());
    rc = gate(engine::FN_NEXT, {datno + 3}, {r.b});
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  // A description whose key length has no room for the 8-byte suffix is refused.
  SampleDesc tight(dir_.file("tight"));
  EXPECT_EQ(gate(engine::FN_CREATE_PAIR, {}, {&tight.ifil, blocks}), engine::CT_KMIN);
}

TEST_F(EngineConversionFlow, DefinitionOnlyOpenAndTheRawHeaderBytes) {
  int datno = [&] {
    SampleDesc d(dir_.file("client"));
    EXPECT_EQ(gate(engine::FN_CREATE_PAIR, {}, {&d.ifil, nullptr}), 0);
    int n = d.ifil.tfilno;
    EXPECT_EQ(gate(engine::FN_PUT_SCHEMA, {n, static_cast<int32_t>(d.schema.size())}, {d.schema.data()}), 0);
    EXPECT_EQ(gate(engine::FN_SET_HEADER, {n, engine::MARK_FULL_LOG, engine::ITEM_SET_MARKS}), 0);
    EXPECT_EQ(gate(engine::FN_CLOSE_PAIR, {n}), 0);
    EXPECT_EQ(gate(engine::FN_STORE_DESC, {}, {&d.ifil, nullptr}), 0);
    std::string name = dir_.file("client");
    return gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
                {name.data()});
  }();
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_FLUSH, {engine::FLUSH_ALL}), 0);
  std::vector<uint8_t> raw = rawBytes(dir_.file("client.dat"));
  ASSERT_GT(raw.size(), 100u);
  EXPECT_EQ(raw[99] & 0x02, 0x02);
  EXPECT_EQ(le::get16(raw.data() + 50), engine::MODE_TRAN_LOG);
  // The definition-only open reads the stored schema while the pair is open
  // shared, read-only, under a number of its own.
  std::string dat = dir_.file("CLIENT.DAT");  // the name's case does not matter
  ASSERT_EQ(gate(engine::FN_LOW_OPEN, {50, engine::MODE_DEF_ONLY | engine::MODE_READ_ONLY}, {dat.data()}), 0)
      << uerr();
  EXPECT_GT(gate(engine::FN_GET_SCHEMA, {50, 0, engine::SCHEMA_READ_MODE}, {nullptr}), 0);
  EXPECT_GT(gate(engine::FN_GET_DESC, {50, 0}, {nullptr}), 0);
  EXPECT_EQ(gate(engine::FN_ADD, {50}, {SampleRec().b}), engine::CT_RONLY);  // read-only
  ASSERT_EQ(gate(engine::FN_LOW_CLOSE, {50, 0}), 0);
  // Switching transaction processing off clears the mark in byte 99.
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno, engine::MARK_FULL_LOG, engine::ITEM_CLEAR_MARKS}), 0);
  ASSERT_EQ(gate(engine::FN_FLUSH, {datno}), 0);
  raw = rawBytes(dir_.file("client.dat"));
  EXPECT_EQ(raw[99] & 0x02, 0);
}

TEST_F(EngineConversionFlow, OpenOfTheDataFileAloneAnswersZeroAndNamesTheNumberInTheDescription) {
  int opened = createSample("client");
  ASSERT_GE(opened, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {opened}), 0);
  SampleDesc alone(dir_.file("client"));
  alone.ifil.dnumidx = 0;
  alone.ifil.tfilno = -1;
  ASSERT_EQ(gate(engine::FN_OPEN_GIVEN, {}, {&alone.ifil, nullptr}), 0) << uerr();
  const int datno = alone.ifil.tfilno;
  ASSERT_GT(datno, 0);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 0);  // the number works: an open, empty data file
  EXPECT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  // A failure answers its result number (and sets the error values).
  SampleDesc missing(dir_.file("nothere"));
  missing.ifil.dnumidx = 0;
  EXPECT_EQ(gate(engine::FN_OPEN_GIVEN, {}, {&missing.ifil, nullptr}), engine::CT_FNOP);
  EXPECT_EQ(isam(), engine::CT_FNOP);
}

TEST_F(EngineConversionFlow, SerialCounterStaysAheadOfRecordsNumberedByTheCaller) {
  const std::string base = dir_.file("copied");
  std::string name = base;
  int datno = createSample("copied");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(add(datno, SampleRec().name("first")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  // Records copied in without the indexes carry their own numbers.
  SampleDesc alone(base);
  alone.ifil.dnumidx = 0;
  ASSERT_EQ(gate(engine::FN_OPEN_GIVEN, {}, {&alone.ifil, nullptr}), 0) << uerr();
  datno = alone.ifil.tfilno;
  for (int32_t seq : {9, 4, -3}) {
    SampleRec r;
    r.name(("copy " + std::to_string(seq)).c_str());
    std::memcpy(r.b + 2, &seq, 4);
    ASSERT_EQ(add(datno, r), 0);
  }
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno}), 9);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);

  // A rebuild raises a counter left behind (set back here by hand) to the
  // highest number a record carries, and says so in its log.
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno, 1, engine::ITEM_SERIAL}), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  SampleDesc d(base);
  d.ifil.tfilno = -99;
  EXPECT_EQ(gate(engine::FN_REBUILD, {}, {&d.ifil, nullptr}), 0);
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno}), 9);
  SampleRec r;
  ASSERT_EQ(add(datno, SampleRec().name("after")), 0) << uerr();
  ASSERT_EQ(find(datno + 2, 0, nameKey("after"), &r), 0);
  EXPECT_EQ(r.seq(), 10);

  // A counter behind the records makes the add clash on its own number:
  // that is no duplicate of the caller's, and it changes nothing.
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno, 3, engine::ITEM_SERIAL}), 0);
  const int32_t before = gate(engine::FN_COUNT_RECORDS, {datno});
  EXPECT_EQ(add(datno, SampleRec().name("clash")), engine::CT_SERIAL_USED);
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno}), 3);
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), before);
  EXPECT_EQ(find(datno + 2, 0, nameKey("clash"), &r), engine::CT_INOT);
  // The caller's own duplicate stays 2.
  ASSERT_EQ(gate(engine::FN_SET_HEADER, {datno, 10, engine::ITEM_SERIAL}), 0);
  EXPECT_EQ(add(datno, SampleRec().name("after")), engine::CT_KDUP);
  EXPECT_EQ(add(datno, SampleRec().name("clash")), 0);
}

TEST_F(EngineConversionFlow, APairRenamedTogetherOpensThroughItsStoredDescription) {
  int datno = createSample("vlfee");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(add(datno, SampleRec().name("kept").type("E").due(5)), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  // The conversion keeps the old pair under a new name.
  std::filesystem::rename(dir_.file("vlfee.dat"), dir_.file("vlfee_14.dat"));
  std::filesystem::rename(dir_.file("vlfee.idx"), dir_.file("vlfee_14.idx"));
  std::filesystem::remove(dir_.file("vlfee.idx-lock"));
  std::string name = dir_.file("vlfee_14");
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0) << isam();
  SampleRec r;
  ASSERT_EQ(find(datno + 2, 0, nameKey("kept"), &r), 0);
  EXPECT_EQ(count(datno + 4), 1);
  ASSERT_EQ(add(datno, SampleRec().name("new")), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("vlfee.idx")));
  // A new file made under the old name does not take the renamed index.
  SampleDesc fresh(dir_.file("vlfee"));
  ASSERT_EQ(gate(engine::FN_CREATE_PAIR, {}, {&fresh.ifil, nullptr}), 0) << uerr();
  EXPECT_EQ(count(fresh.ifil.tfilno + 2), 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {fresh.ifil.tfilno}), 0);
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
               {name.data()});
  ASSERT_GE(datno, 0);
  EXPECT_EQ(count(datno + 2), 2);
}

TEST_F(EngineConversionFlow, TextKeysUseTheSegmentsFullWidth) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  // NAME is a unique 13-byte upper-case segment; these fill all 13 bytes.
  auto full = [](const char* t) {
    SampleRec r;
    std::memcpy(r.b + 10, t, 13);
    return r;
  };
  ASSERT_EQ(add(datno, full("ABCDEFGHIJKLM")), 0);
  ASSERT_EQ(add(datno, full("ABCDEFGHIJKLN")), 0) << "differs only in the last byte";
  EXPECT_EQ(add(datno, full("abcdefghijklm")), engine::CT_KDUP) << "case does not make a text key different";
  for (const char* t : {"ABCDEFGHIJKLM", "ABCDEFGHIJKLN"}) {
    std::vector<uint8_t> key(t, t + 13);
    SampleRec r;
    ASSERT_EQ(find(datno + 2, 0, key, &r), 0) << t;
    EXPECT_EQ(std::memcmp(r.b + 10, t, 13), 0);
  }
  // Forming the key of a record gives all 13 characters.
  std::vector<uint8_t> formed(13, 0xEE);
  SampleRec low = full("abcdefghijklz");
  EXPECT_EQ(gate(engine::FN_FORM_KEY, {datno + 2, 0}, {low.b, formed.data()}), 13);
  EXPECT_EQ(std::memcmp(formed.data(), "ABCDEFGHIJKLZ", 13), 0);
}

TEST_F(EngineConversionFlow, ConditionsTakeCharacterLiteralsAndRefuseDeepNesting) {
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  char byChar[] = "Type == 'E'";
  ASSERT_EQ(gate(engine::FN_PUT_CONDITION, {datno + 4}, {byChar}), 0) << uerr();
  ASSERT_EQ(add(datno, SampleRec().name("e").type("E").due(1)), 0);
  ASSERT_EQ(add(datno, SampleRec().name("f").type("F").due(2)), 0);
  EXPECT_EQ(count(datno + 4), 1);
  // Too deep: refused as not parsing, the old expression stays.
  std::string deep = std::string(100000, '(') + "Due > 0" + std::string(100000, ')');
  EXPECT_EQ(gate(engine::FN_PUT_CONDITION, {datno + 4}, {deep.data()}), engine::CT_BADEXPR);
  std::string chain = "Due > 0";
  for (int n = 0; n < 100000; ++n) chain += " || Due > 0";
  EXPECT_EQ(gate(engine::FN_PUT_CONDITION, {datno + 4}, {chain.data()}), engine::CT_BADEXPR);
  char back[64] = {};
  ASSERT_GT(gate(engine::FN_GET_CONDITION, {datno + 4, static_cast<int32_t>(sizeof back)}, {back}), 0);
  EXPECT_STREQ(back, byChar);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  // A data file whose stored condition is that deep is refused as damaged.
  {
    store::DataFile df;
    ASSERT_EQ(df.open(dir_.file("client.dat"), store::kExclusive), store::Result::Ok);
    ASSERT_EQ(df.updateResource(0xFFFF0003u, 3, "", deep), store::Result::Ok);
    ASSERT_EQ(df.close(), store::Result::Ok);
  }
  std::string name = dir_.file("client");
  EXPECT_LT(gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, engine::MODE_TRAN_LOG | engine::MODE_SHARED},
                 {name.data()}),
            0);
  EXPECT_EQ(isam(), engine::CT_FCRP);
}

class EngineDispatch : public GateTest {};

TEST_F(EngineDispatch, EveryFunctionOfTheContractIsKnownAndOthersAreNot) {
  // Each function of the contract, called with an empty argument block and
  // nothing open, answers (an error is fine) and is never "unknown".
  const int32_t known[] = {engine::FN_INIT,
                           engine::FN_STATE_BITS,
                           engine::FN_REBUILD_CALLBACK,
                           engine::FN_SRV_FILE_BLOCK,
                           engine::FN_SRV_NODE_NAME,
                           engine::FN_SRV_CONN_LIST,
                           engine::FN_SRV_CONN_INFO,
                           engine::FN_SRV_END_CONN,
                           engine::FN_SRV_CONFIG,
                           engine::FN_FLUSH,
                           engine::FN_CREATE_PAIR,
                           engine::FN_STORE_DESC,
                           engine::FN_OPEN_STORED,
                           engine::FN_OPEN_GIVEN,
                           engine::FN_CLOSE_PAIR,
                           engine::FN_LOW_OPEN,
                           engine::FN_LOW_CLOSE,
                           engine::FN_FREE_FILE_NO,
                           engine::FN_CREATE_INDEX,
                           engine::FN_REBUILD,
                           engine::FN_SET_MODE,
                           engine::FN_FILE_ITEM,
                           engine::FN_SET_HEADER,
                           engine::FN_PUT_SCHEMA,
                           engine::FN_GET_SCHEMA,
                           engine::FN_GET_DESC,
                           engine::FN_PUT_CONDITION,
                           engine::FN_GET_CONDITION,
                           engine::FN_OPEN_CONTEXT,
                           engine::FN_SWITCH_CONTEXT,
                           engine::FN_CLOSE_CONTEXT,
                           engine::FN_SELECT_SET,
                           engine::FN_ADD,
                           engine::FN_ADD_VAR,
                           engine::FN_REWRITE,
                           engine::FN_REWRITE_VAR,
                           engine::FN_DELETE,
                           engine::FN_DELETE_VAR,
                           engine::FN_REREAD,
                           engine::FN_VAR_LENGTH,
                           engine::FN_REREAD_VAR,
                           engine::FN_PREPARE_READ,
                           engine::FN_EQUAL,
                           engine::FN_GREATER_EQUAL,
                           engine::FN_LESS_EQUAL,
                           engine::FN_GREATER,
                           engine::FN_LESS,
                           engine::FN_EQUAL_VAR,
                           engine::FN_GREATER_EQUAL_VAR,
                           engine::FN_LESS_EQUAL_VAR,
                           engine::FN_GREATER_VAR,
                           engine::FN_LESS_VAR,
                           engine::FN_FIRST,
                           engine::FN_LAST,
                           engine::FN_NEXT,
                           engine::FN_PREV,
                           engine::FN_FIRST_VAR,
                           engine::FN_LAST_VAR,
                           engine::FN_NEXT_VAR,
                           engine::FN_PREV_VAR,
                           engine::FN_SET_FIRST,
                           engine::FN_SET_LAST,
                           engine::FN_SET_FIRST_VAR,
                           engine::FN_SET_LAST_VAR,
                           engine::FN_SET_NEXT,
                           engine::FN_SET_PREV,
                           engine::FN_SET_NEXT_VAR,
                           engine::FN_SET_PREV_VAR,
                           engine::FN_KEY_VALUE,
                           engine::FN_KEY_GREATER,
                           engine::FN_KEY_LESS,
                           engine::FN_KEY_ADD,
                           engine::FN_KEY_DELETE,
                           engine::FN_FORM_KEY,
                           engine::FN_CURRENT_POS,
                           engine::FN_LOCK,
                           engine::FN_COUNT_RECORDS,
                           engine::FN_COUNT_KEYS,
                           engine::FN_COUNT_RANGE,
                           engine::FN_LAST_SERIAL,
                           engine::FN_READ_RES,
                           engine::FN_UPDATE_RES,
                           engine::FN_ADD_RES,
                           engine::FN_BEGIN,
                           engine::FN_SAVE_POINT,
                           engine::FN_ROLLBACK,
                           engine::FN_COMMIT,
                           engine::FN_ABORT};
  for (int32_t fn : known) EXPECT_NE(gate(fn), engine::CT_BADFUNC) << fn;
  for (int32_t fn : {0, 2, 999, 8544, 99999, -1}) EXPECT_EQ(gate(fn), engine::CT_BADFUNC) << fn;
  // Closed, the engine answers 500 to everything but start-up and the
  // rebuild callback.
  ASSERT_EQ(gate(engine::FN_CLOSE_ENGINE), 0);
  EXPECT_EQ(gate(engine::FN_ADD), engine::CT_NOINST);
  EXPECT_EQ(gate(999), engine::CT_NOINST);
  EXPECT_EQ(gate(engine::FN_REBUILD_CALLBACK), 0);
  EXPECT_EQ(gate(engine::FN_INIT, {180, 1019, 64, 180, 33}), 0);
  EXPECT_EQ(gate(engine::FN_INIT, {180, 1019, 64, 180, 33}), engine::CT_INITED);
}

// A refused add changes nothing: not the data file's bytes, not its
// counters, not any index (the sequence number index included, whose key
// goes in before the refused one), in every open mode and in a
// transaction; the next add then takes the place the refused one would
// have had (here a deleted record's slot).
struct RefusedAddCase {
  const char* name;
  const char* lib;
  int32_t mode;
  bool txn;
};

class EngineRefusedAdd : public GateTest, public ::testing::WithParamInterface<RefusedAddCase> {
 protected:
  EngineRefusedAdd() : GateTest(GetParam().lib) {}
  // The data file's bytes, its counters, and every index's entries in key
  // order with the positions and records they lead to.
  std::string state(int datno) {
    std::string s;
    std::ifstream in(dir_.file("client.dat"), std::ios::binary);
    s.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s += "|records " + std::to_string(gate(engine::FN_COUNT_RECORDS, {datno}));
    s += "|serial " + std::to_string(gate(engine::FN_LAST_SERIAL, {datno}));
    for (int n = 0; n < 5; ++n) {
      int keyno = datno + 1 + n;
      s += "|key " + std::to_string(n) + " count " + std::to_string(count(keyno)) + ":";
      SampleRec r;
      int32_t rc = gate(engine::FN_FIRST, {keyno}, {r.b});
      while (rc == 0) {
        s += " " + std::to_string(gate(engine::FN_CURRENT_POS, {datno})) + "=";
        s.append(reinterpret_cast<const char*>(r.b), kRecLen);
        rc = gate(engine::FN_NEXT, {keyno}, {r.b});
      }
      s += " end " + std::to_string(rc);
    }
    return s;
  }
};

TEST_P(EngineRefusedAdd, ADuplicateAddLeavesEverythingAsItWas) {
  const RefusedAddCase& c = GetParam();
  int datno = createSample("client");
  ASSERT_GE(datno, 0);
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  std::string name = dir_.file("client");
  datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, c.mode}, {name.data()});
  ASSERT_GE(datno, 0) << uerr();
  const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo"};
  for (int n = 0; n < 5; ++n)
    ASSERT_EQ(add(datno, SampleRec().name(names[n]).amount(10 * n).type(n % 2 ? "F" : "E").due(n)), 0);
  SampleRec r;
  ASSERT_EQ(find(datno + 2, 0, nameKey("charlie"), &r), 0);
  const int32_t freed = gate(engine::FN_CURRENT_POS, {datno});
  ASSERT_EQ(gate(engine::FN_DELETE, {datno}), 0);
  if (c.txn) ASSERT_NE(gate(engine::FN_BEGIN, {engine::TRAN_BEGIN}), 0);
  const std::string before = state(datno);
  // Duplicates of NAME (case does not count), one also in the conditional
  // index's records, one with a new amount.
  EXPECT_EQ(add(datno, SampleRec().name("ALPHA").amount(99).type("E").due(7)), engine::CT_KDUP);
  EXPECT_EQ(uerr(), engine::CT_KDUP);
  EXPECT_EQ(add(datno, SampleRec().name("echo").amount(41).type("F")), engine::CT_KDUP);
  EXPECT_EQ(state(datno), before);
  if (c.txn) {
    ASSERT_EQ(gate(engine::FN_COMMIT, {engine::TRAN_END}), 0);
    EXPECT_EQ(state(datno), before);
  }
  // The next add is whole and numbered next, in the deleted record's slot.
  ASSERT_EQ(add(datno, SampleRec().name("golf").amount(70).type("E").due(9)), 0) << uerr();
  EXPECT_EQ(gate(engine::FN_CURRENT_POS, {datno}), freed);
  EXPECT_EQ(gate(engine::FN_LAST_SERIAL, {datno}), 6);
  ASSERT_EQ(find(datno + 2, 0, nameKey("golf"), &r), 0);
  EXPECT_EQ(r.seq(), 6);
  ASSERT_EQ(find(datno + 1, 0, intKey(6), &r), 0);
  EXPECT_EQ(r.nameOf(), "golf");
  EXPECT_EQ(gate(engine::FN_COUNT_RECORDS, {datno}), 5);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(count(datno + 1 + n), 5) << n;
  EXPECT_EQ(count(datno + 4), 3);  // TYPE "E": alpha, echo, golf
  ASSERT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EngineRefusedAdd,
    ::testing::Values(RefusedAddCase{"Exclusive", "libct827Sng.so", engine::MODE_TRAN_LOG, false},
                      RefusedAddCase{"Shared", "libct827Mul.so", engine::MODE_TRAN_LOG | engine::MODE_SHARED, false},
                      RefusedAddCase{"ExclusiveInTransaction", "libct827Sng.so", engine::MODE_TRAN_LOG, true},
                      RefusedAddCase{"SharedInTransaction", "libct827Mul.so",
                                     engine::MODE_TRAN_LOG | engine::MODE_SHARED, true}),
    [](const ::testing::TestParamInfo<RefusedAddCase>& i) { return std::string(i.param.name); });

// The program's folder check, told no at call g_noAt (counted in g_asked).
int g_asked = 0, g_noAt = 0;
int32_t countedFolderCheck() { return ++g_asked == g_noAt ? 0 : 1; }

// A create of a pair told no by the folder check at any of its questions
// (each made file, each writing open) answers "in use" and leaves nothing
// of the pair behind: no data file without its description, no index
// without its data file, no lock file; told yes to all, the pair is made
// and opens.
TEST_F(EngineFiles, ACreateToldNoAtAnyQuestionLeavesNothingHalfMade) {
  void* self = ::dlopen((EngineLib::dir() + "/libct827Sng.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  auto setCheck = reinterpret_cast<CtSetFolderCheckFn>(::dlsym(self, "ctSetFolderCheck"));
  ASSERT_NE(setCheck, nullptr);
  setCheck(countedFolderCheck);
  const std::string base = dir_.file("HALF");
  int told = 0;
  for (g_noAt = 1; g_noAt < 50; ++g_noAt) {
    SCOPED_TRACE("told no at question " + std::to_string(g_noAt));
    g_asked = 0;
    SampleDesc d(base);
    const int32_t r = gate(engine::FN_CREATE_PAIR, {}, {&d.ifil, nullptr});
    if (g_asked < g_noAt) {
      // Every question was answered yes: the pair is whole.
      EXPECT_EQ(r, 0);
      EXPECT_EQ(gate(engine::FN_CLOSE_PAIR, {d.ifil.tfilno}), 0);
      break;
    }
    ++told;
    EXPECT_EQ(r, 24);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
  setCheck(nullptr);
  EXPECT_GE(told, 3) << "a create asks for its data file, its index and their opens";
  std::string name = base;
  const int datno = gate(engine::FN_OPEN_STORED, {engine::FILE_NO_ANY, 0}, {name.data()});
  EXPECT_GE(datno, 0) << isam();
  if (datno >= 0) EXPECT_EQ(gate(engine::FN_CLOSE_PAIR, {datno}), 0);
  ::dlclose(self);
}

}  // namespace
}  // namespace vr::test
