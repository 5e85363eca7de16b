// Index rebuild (gate 8542): checks and repairs the data file, then builds
// every index of the description anew from the records with the storage
// core's rebuild (one pass over the records, keys sorted within a memory
// budget, a new index file written beside the old one and renamed over it),
// reporting its phases through the registered rebuild callback.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/vrle.h"
#include "engine/gate/ctengine.h"
#include "engine/gate/ctresult.h"

namespace vr::engine {

namespace {
// Resource types in the data file. The description and the schema are kept under number 1, a
// condition under the zero-based number of its index.
constexpr uint32_t kResDesc = 0xFFFF0001u;
constexpr uint32_t kResSchema = 0xFFFF0002u;
constexpr uint32_t kResCond = 0xFFFF0003u;

// Formats a message with up to two %llu values. Formats that use one get 0 as b, which printf
// ignores; text beyond 199 characters is cut.
std::string line(const char* fmt, unsigned long long a, unsigned long long b) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}
}  // namespace

// Validates the description, opens the data file exclusively, repairs it, loads schema and
// conditions, builds the indexes, raises the serial counter and stores the description, in that
// order. CT_REBUILD_DUP and CT_REBUILD_BAD are returned only after all of this has succeeded: they
// mean a finished rebuild that left something out, not an aborted one.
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
    // Only the first block's mode word is read; without the blocks the file counts as not large.
    // This decides between 4 and 8 byte position suffixes below.
    d.large = xcreblk != nullptr && (vr::le::get32(xcreblk) & 0x40) != 0;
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
    // The suffix counts towards the key length: a duplicates index with 10 bytes of segments needs
    // a keyLen of at least 14, or 18 in a large file.
    if (!k.valid()) return fail(CT_KMIN);
    layouts.push_back(std::move(k));
  }
  std::string dataPath = resolve(d.name, ".dat");
  std::string idxPath = resolve(d.name, ".idx");
  // A data file that this instance itself has open is refused before the exclusive open is tried.
  for (const Slot& s : slots_) {
    if (s.kind == Slot::Data && s.data->path() == dataPath) return fail(CT_FUSE);
  }
  store::DataFile df;
  store::Result r = df.open(dataPath, store::kExclusive);
  if (r != store::Result::Ok) return fail(mapResult(r));
  // The length must agree with the file because formKey and the conditions take d.recLen as the
  // start of a record's variable part.
  if (d.recLen != df.recordLength()) return fail(CT_FCRP);
  reportKeptTail(df);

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
  // Called before the findings of the open are merged in, so it sees only what this check found.
  reportKeptCut(df.path(), check);
  // Damage the repair at open already set right counts as well.
  const store::DataCheckReport& atOpen = df.repairedAtOpen();
  check.headerRepaired |= atOpen.headerRepaired;
  check.truncatedBytes += atOpen.truncatedBytes;
  check.damagedSlots += atOpen.damagedSlots;
  check.damagedBytes += atOpen.damagedBytes;
  // Inserted in front, so the messages below name the positions found at open first.
  check.damaged.insert(check.damaged.begin(), atOpen.damaged.begin(), atOpen.damaged.end());
  check.prevSizeRepaired.insert(check.prevSizeRepaired.begin(), atOpen.prevSizeRepaired.begin(),
                                atOpen.prevSizeRepaired.end());
  if (check.headerRepaired) report(1, 'l', "Data file header repaired from its records.\r\n");
  // Like the header repair, this loses no record, so damaged stays false and the result can still
  // be 0.
  for (store::Pos at : check.prevSizeRepaired)
    report(1, 'l', line("Slot at position %llu: previous size set right, record kept.\r\n", at, 0));
  if (check.truncatedBytes > 0) {
    damaged = true;
    report(1, 'l', line("Damaged end of the data file cut off: %llu bytes.\r\n", check.truncatedBytes, 0));
  }
  if (check.damagedSlots > 0) {
    damaged = true;
    for (store::Pos at : check.damaged)
      report(1, 'l', line("Damaged record at position %llu skipped and set aside.\r\n", at, 0));
    report(static_cast<uint32_t>(check.damagedSlots), 'l',
           line("Damaged records skipped: %llu (%llu bytes set aside, records after them kept).\r\n",
                check.damagedSlots, check.damagedBytes));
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
    // A file without a stored schema goes on with an empty one; one that does not parse ends the
    // rebuild before the index file is touched.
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
    // Pushed even when null, so that conds[m] belongs to layouts[m]; null means the index takes
    // every record.
    conds.push_back(std::move(c));
  }

  // With no indexes described, the work goes straight on to storing the description.
  if (!layouts.empty()) {
    std::vector<store::KeyShape> keys;
    for (const KeyLayout& k : layouts)
      keys.push_back({static_cast<uint16_t>(k.partLen()), k.duplicates, static_cast<uint8_t>(d.large ? 8 : 4)});
    // The serial counter must end above every number a record carries
    // (records added without their indexes are numbered by the caller).
    std::vector<KeySegment> serialSegs;
    for (const IndexDesc& x : d.indexes)
      for (const KeySegment& g : x.segs)
        if ((g.mode & ~SEG_DESCENDING) == SEG_SERIAL) serialSegs.push_back(g);
    uint64_t highestSerial = 0;
    uint64_t seen = 0;
    // Keys of ascending upper-cased text segments only come out of formKey
    // already in engine form (upper-cased as they are copied).
    std::vector<bool> engineForm(layouts.size(), false);
    for (size_t m = 0; m < layouts.size(); ++m)
      engineForm[m] = std::any_of(layouts[m].segs.begin(), layouts[m].segs.end(), [](const KeySegment& g) {
        // True means the key still needs toEngineForm, and one such segment is enough: mode 2
        // gives false, mode 2 + 0x10 gives true.
        const int base = g.mode & ~SEG_DESCENDING;
        return (g.mode & SEG_DESCENDING) != 0 || (base != SEG_UPPER && base != SEG_VUPPER);
      });
    store::RecordKeyFormer former = [&](store::Pos pos, std::string_view rec, const bool* wanted,
                                        uint8_t* const* out, bool* inIndex) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
      // The first visit of each record (key number 0 is always in the first
      // group the rebuild reads).
      if (wanted[0]) {
        if (++seen % step == 0) report(static_cast<uint32_t>(seen), 'i', "");
        // Done before the conditions are tested, so the number of a record that no index takes
        // counts too.
        if (!serialSegs.empty()) highestSerial = std::max(highestSerial, recordSerial(serialSegs, p, rec.size()));
      }
      for (uint32_t m = 0; m < layouts.size(); ++m) {
        if (!wanted[m]) continue;
        const KeyLayout& k = layouts[m];
        inIndex[m] = !conds[m] || conds[m]->matches(p, rec.size(), d.recLen);
        if (!inIndex[m]) continue;
        if (!formKey(k, p, rec.size(), d.recLen, out[m])) {
          inIndex[m] = false;
          // The rebuild carries on without this entry, but the final result becomes
          // CT_REBUILD_BAD.
          damaged = true;
          report(1, 'l', line("Index #%llu: record at position %llu too short for its key, left out.\r\n", m + 1, pos));
          continue;
        }
        if (engineForm[m]) toEngineForm(k, out[m]);
      }
      return store::Result::Ok;
    };
    uint64_t written = 0, writtenBefore = 0;
    store::RebuildProgress progress = [&](store::RebuildPhase phase, uint64_t counter) {
      switch (phase) {
        case store::RebuildPhase::WriteKeyNumber: {
          // The records were read once, in index 1's phase; each index then
          // has its own phase for the writing.
          if (counter > 0) {
            // written is treated as a running total over all indexes. If index 1 ended at 500 and
            // index 2 at 800, index 2 is reported as 300. The count of the finished index goes out
            // before the next title; counter 1 announces index #2.
            report(static_cast<uint32_t>(written - writtenBefore), 'i', "");
            char title[64];
            std::snprintf(title, sizeof title, "Building index #%llu", static_cast<unsigned long long>(counter + 1));
            report(0, 'm', title);
          }
          writtenBefore = written;
          report(0, 'm', "Writing index");
          break;
        }
        case store::RebuildPhase::WriteIndex:
          written = counter;
          report(static_cast<uint32_t>(written - writtenBefore), 'i', "");
          break;
        default:
          break;
      }
    };
    report(0, 'm', "Building index #1");
    store::RebuildReport rep;
    r = store::rebuildIndexFile(df, idxPath, keys, former, progress, &rep);
    // Reported before the result is looked at, so it is told even if the rebuild failed. The fresh
    // report carries only these parts, which keeps the earlier findings from being repeated.
    if (!rep.data.takenOut.empty()) {
      store::DataCheckReport takenOut;
      takenOut.takenOut = rep.data.takenOut;
      takenOut.keptTakenOutBytes = rep.data.keptTakenOutBytes;
      takenOut.keptCutPath = rep.data.keptCutPath;
      reportKeptCut(df.path(), takenOut);
    }
    if (r == store::Result::Ok) {
      for (auto [m, pos] : rep.rejected)
        report(1, 'l', line("Index #%llu: duplicate key, record at position %llu left out.\r\n", m + 1, pos));
      for (size_t m = 0; m < rep.duplicatesRejected.size(); ++m) {
        if (rep.duplicatesRejected[m] == 0) continue;
        duplicates = true;
        report(static_cast<uint32_t>(rep.duplicatesRejected[m]), 'l',
               line("Index #%llu: %llu records with duplicate keys left out.\r\n", m + 1, rep.duplicatesRejected[m]));
      }
      // No further key number follows the last index, so its final count is sent here.
      report(static_cast<uint32_t>(written - writtenBefore), 'i', "");
    }
    // The counter is only ever raised: at 40 with a record carrying 57 it becomes 57, while at 60
    // it stays.
    if (r == store::Result::Ok && highestSerial > df.serial()) {
      r = df.raiseSerial(highestSerial);
      if (r == store::Result::Ok)
        report(1, 'l', line("Serial counter raised to %llu, the highest number a record carries.\r\n", highestSerial, 0));
    }
  }

  if (r == store::Result::Ok) {
    std::string bytes = d.serialize();
    // Reached only when the steps before succeeded, so a failed index build leaves the stored
    // description alone. The add covers a file that has none yet.
    r = df.updateResource(kResDesc, 1, "", bytes);
    if (r == store::Result::NotFound) r = df.addResource(kResDesc, 1, "", bytes);
  }
  store::Result cd = df.close();
  // An earlier error takes precedence over one from closing.
  if (r == store::Result::Ok) r = cd;
  if (r != store::Result::Ok) return fail(mapResult(r));
  // When records were left out for both reasons, the duplicates decide the result.
  if (duplicates) return fail(CT_REBUILD_DUP);
  if (damaged) return fail(CT_REBUILD_BAD);
  return 0;
}

}  // namespace vr::engine
