// Index rebuild (gate 8542): checks and repairs the data file, then builds
// every index of the description anew from the records, one index after the
// other, reporting its phases through the registered rebuild callback.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/gate/ctengine.h"
#include "engine/gate/ctresult.h"

namespace vr::engine {

namespace {
constexpr uint32_t kResDesc = 0xFFFF0001u;
constexpr uint32_t kResSchema = 0xFFFF0002u;
constexpr uint32_t kResCond = 0xFFFF0003u;

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string line(const char* fmt, unsigned long long a, unsigned long long b) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}
}  // namespace

int32_t Instance::rebuild(CtIfil* ifil, const uint8_t* xcreblk) {
  if (ifil == nullptr || ifil->pfilnam == nullptr || ifil->pfilnam[0] == '\0') return fail(CT_KMIN);
  // Same checks as a create: the description must be sound.
  FileDesc d;
  {
    if (ifil->dnumidx < 0 || ifil->dnumidx > 64 || (ifil->dnumidx > 0 && ifil->ix == nullptr)) return fail(CT_KMIN);
    d.name = ifil->pfilnam;
    d.recLen = ifil->dreclen;
    d.dataExt = ifil->dxtdsiz;
    d.dataMode = ifil->dfilmod;
    d.indexExt = ifil->ixtdsiz;
    d.indexMode = ifil->ifilmod;
    d.large = xcreblk != nullptr && (get32(xcreblk) & 0x40) != 0;
    for (int i = 0; i < ifil->dnumidx; ++i) {
      const CtIdx& x = ifil->ix[i];
      if (x.inumseg < 1 || x.inumseg > 7 || x.seg == nullptr) return fail(CT_KMIN);
      IndexDesc id;
      id.keyLen = x.ikeylen;
      id.keyType = x.ikeytyp;
      id.dup = x.ikeydup != 0;
      for (int s = 0; s < x.inumseg; ++s) id.segs.push_back({x.seg[s].soffset, x.seg[s].slength, x.seg[s].segmode});
      d.indexes.push_back(std::move(id));
    }
  }
  std::vector<KeyLayout> layouts;
  for (const IndexDesc& x : d.indexes) {
    KeyLayout k;
    k.duplicates = x.dup;
    k.suffixLen = x.dup ? (d.large ? 8 : 4) : 0;
    k.keyLen = x.keyLen;
    k.segs = x.segs;
    if (!k.valid()) return fail(CT_KMIN);
    layouts.push_back(std::move(k));
  }
  std::string dataPath = resolve(d.name, ".dat");
  std::string idxPath = resolve(d.name, ".idx");
  for (const Slot& s : slots_) {
    if (s.kind == Slot::Data && s.data->path() == dataPath) return fail(CT_FUSE);
  }
  store::DataFile df;
  store::Result r = df.open(dataPath, store::kExclusive);
  if (r != store::Result::Ok) return fail(mapResult(r));
  if (d.recLen != df.recordLength()) return fail(CT_FCRP);

  bool damaged = false, duplicates = false;
  uint32_t step = static_cast<uint32_t>(callbackStep_ > 0 ? callbackStep_ : 100);
  uint64_t total = df.recordCount();
  report(static_cast<uint32_t>(total), 'c', "");

  report(0, 'm', "Rebuilding data file...");
  store::DataCheckReport check;
  r = df.check(true, &check);
  if (r != store::Result::Ok) {
    df.close();
    return fail(mapResult(r));
  }
  if (check.headerRepaired) report(1, 'l', "Data file header repaired from its records.\r\n");
  if (check.truncatedBytes > 0) {
    damaged = true;
    report(1, 'l', line("Damaged end of the data file cut off: %llu bytes.\r\n", check.truncatedBytes, 0));
  }
  report(static_cast<uint32_t>(check.activeRecords), 'd', "");
  if (df.variableLength()) {
    report(0, 'm', "Checking space from deleted records.");
    report(static_cast<uint32_t>(check.deletedSlots), 'd', "");
  }

  // Schema and conditions stored in the data file.
  Schema schema;
  {
    std::string bytes;
    if (df.readResource(kResSchema, 1, bytes) == store::Result::Ok) {
      auto parsed = Schema::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      if (!parsed) {
        df.close();
        return fail(CT_SCHEMA);
      }
      schema = *parsed;
    }
  }
  std::vector<std::unique_ptr<CondExpr>> conds;
  for (size_t m = 0; m < layouts.size(); ++m) {
    std::string text;
    std::unique_ptr<CondExpr> c;
    if (df.readResource(kResCond, static_cast<uint32_t>(m), text) == store::Result::Ok && !text.empty()) {
      int err = 0;
      c = CondExpr::compile(text, schema, &err);
      if (!c) {
        df.close();
        return fail(CT_FCRP);
      }
    }
    conds.push_back(std::move(c));
  }

  store::IndexFile idx;
  if (!layouts.empty()) {
    std::vector<store::KeyShape> keys;
    for (const KeyLayout& k : layouts)
      keys.push_back({static_cast<uint16_t>(k.partLen()), k.duplicates, static_cast<uint8_t>(d.large ? 8 : 4)});
    // The new index keeps the old one's transaction mark (byte 99).
    uint8_t mark = 0;
    {
      store::IndexFile old;
      if (old.open(idxPath, store::kExclusive | store::kReadOnly) == store::Result::Ok) {
        mark = old.transactionMark();
        old.close();
      }
    }
    r = store::removeIndexFile(idxPath);
    if (r == store::Result::Ok) r = store::IndexFile::create(idxPath, keys);
    if (r == store::Result::Ok) r = idx.open(idxPath, store::kExclusive);
    if (r == store::Result::Ok && mark != 0) r = idx.setTransactionMark(mark);
    if (r != store::Result::Ok) {
      df.close();
      return fail(mapResult(r));
    }
  }

  // The serial counter must end above every number a record carries
  // (records added without their indexes are numbered by the caller).
  std::vector<KeySegment> serialSegs;
  for (const IndexDesc& x : d.indexes)
    for (const KeySegment& g : x.segs)
      if ((g.mode & ~SEG_DESCENDING) == SEG_SERIAL) serialSegs.push_back(g);
  uint64_t highestSerial = 0;

  for (size_t m = 0; m < layouts.size() && r == store::Result::Ok; ++m) {
    const KeyLayout& k = layouts[m];
    char title[64];
    std::snprintf(title, sizeof title, "Building index #%zu", m + 1);
    report(0, 'm', title);
    std::vector<std::pair<std::string, uint64_t>> entries;
    uint64_t seen = 0;
    store::Result scanResult = df.scan([&](store::Pos pos, std::string_view rec) {
      ++seen;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
      if (m == 0 && !serialSegs.empty()) highestSerial = std::max(highestSerial, recordSerial(serialSegs, p, rec.size()));
      if (!conds[m] || conds[m]->matches(p, rec.size(), d.recLen)) {
        std::string key(static_cast<size_t>(k.partLen()), '\0');
        if (formKey(k, p, rec.size(), d.recLen, reinterpret_cast<uint8_t*>(key.data()))) {
          toEngineForm(k, reinterpret_cast<uint8_t*>(key.data()));
          entries.emplace_back(std::move(key), pos);
        } else {
          damaged = true;
          report(1, 'l', line("Index #%llu: record at position %llu too short for its key, left out.\r\n", m + 1, pos));
        }
      }
      if (seen % step == 0) report(static_cast<uint32_t>(seen), 'i', "");
      return true;
    });
    if (scanResult != store::Result::Ok) {
      r = scanResult;
      break;
    }
    report(static_cast<uint32_t>(seen), 'i', "");
    report(0, 'm', "Writing index");
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    uint64_t written = 0;
    for (const auto& [key, pos] : entries) {
      store::Result a = idx.add(static_cast<uint32_t>(m), key, pos);
      if (a == store::Result::Duplicate) {
        duplicates = true;
        report(1, 'l', line("Index #%llu: duplicate key, record at position %llu left out.\r\n", m + 1, pos));
      } else if (a != store::Result::Ok) {
        r = a;
        break;
      }
      ++written;
      if (written % step == 0) report(static_cast<uint32_t>(written), 'i', "");
    }
    report(static_cast<uint32_t>(written), 'i', "");
  }
  if (r == store::Result::Ok && highestSerial > df.serial()) {
    r = df.raiseSerial(highestSerial);
    if (r == store::Result::Ok) report(1, 'l', line("Serial counter raised to %llu, the highest number a record carries.\r\n", highestSerial, 0));
  }
  if (r == store::Result::Ok) {
    std::string bytes = d.serialize();
    r = df.updateResource(kResDesc, 1, "", bytes);
    if (r == store::Result::NotFound) r = df.addResource(kResDesc, 1, "", bytes);
  }
  store::Result ci = idx.isOpen() ? idx.close() : store::Result::Ok;
  store::Result cd = df.close();
  if (r == store::Result::Ok) r = ci;
  if (r == store::Result::Ok) r = cd;
  if (r != store::Result::Ok) return fail(mapResult(r));
  if (duplicates) return fail(CT_REBUILD_DUP);
  if (damaged) return fail(CT_REBUILD_BAD);
  return 0;
}

}  // namespace vr::engine
