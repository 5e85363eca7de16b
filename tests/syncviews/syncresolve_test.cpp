// The exception resolution rules and the progress display's rules.
#include <gtest/gtest.h>

#include <cstdint>

#include "syncsample.h"
#include "ui/lists/sync/vrsyncresolve.h"

namespace vr {
namespace {

TEST(SyncResolution, ButtonsPerMode) {
  SyncData d = twoRecordSample();
  SyncResolution r(d);
  struct Case {
    int mode;
    bool cancel, latest;
  } cases[] = {{0, true, false}, {1, false, false}, {2, true, true}, {-1, true, true}};
  for (const Case& c : cases) {
    d.mode = c.mode;
    EXPECT_EQ(r.cancelAllowed(), c.cancel) << c.mode;
    EXPECT_EQ(r.latestShown(), c.latest) << c.mode;
  }
}

TEST(SyncResolution, RecordChoiceSetsEveryFieldAndAFieldChoiceMixesTheRecord) {
  SyncData d = twoRecordSample();
  SyncResolution r(d);
  r.setRecordTakesA(1, true);
  EXPECT_EQ(d.entries[1].useA, 1);
  EXPECT_EQ(d.entries[1].useB, 0);
  EXPECT_EQ(d.fields[0].useA, 1);
  EXPECT_EQ(d.fields[1].useA, 1);
  EXPECT_EQ(d.fields[2].useA, 0);  // another record's field
  r.setRecordTakesA(1, false);
  EXPECT_EQ(d.entries[1].useA, 0);
  EXPECT_EQ(d.entries[1].useB, 1);
  EXPECT_EQ(d.fields[0].useA + d.fields[1].useA, 0);
  r.setFieldUseA(1, 1, true);  // City from system A
  EXPECT_EQ(d.entries[1].useA, 1);
  EXPECT_EQ(d.entries[1].useB, 1);
  r.setFieldUseA(1, 0, true);
  EXPECT_EQ(d.entries[1].useB, 0);
  // A file entry and a row past the record's fields change nothing.
  r.setRecordTakesA(0, true);
  EXPECT_EQ(d.entries[0].useA, 0);
  EXPECT_EQ(r.field(1, 2), nullptr);
  EXPECT_EQ(r.fieldCount(0), 0);
}

TEST(SyncResolution, SystemChoicesCoverFileEntriesAndLatestFollowsTheLaterChange) {
  SyncData d = twoRecordSample();
  SyncResolution r(d);
  r.useSystem(true);
  for (const SyncExcpRecObj& e : d.entries) {
    EXPECT_EQ(e.useA, 1);
    EXPECT_EQ(e.useB, 0);
  }
  for (const SyncFieldExcp& f : d.fields) EXPECT_EQ(f.useA, 1);
  r.useSystem(false);
  EXPECT_EQ(d.entries[0].useB, 1);
  for (const SyncFieldExcp& f : d.fields) EXPECT_EQ(f.useA, 0);
  r.useLatest();
  EXPECT_EQ(d.entries[1].useA, 1);  // A changed it later
  EXPECT_EQ(d.entries[2].useA, 1);  // A's date unknown: isALater says A
  EXPECT_EQ(d.entries[0].useB, 1);  // file entries are skipped
  EXPECT_EQ(d.fields[0].useA, 1);
}

TEST(SyncResolution, LatestNeedsBothLastChangesAndTheTextsShowThem) {
  SyncData d = twoRecordSample();
  SyncResolution r(d);
  EXPECT_TRUE(r.latestEnabled(1));
  EXPECT_FALSE(r.latestEnabled(2));
  d.entries[1].b.lastChange = "NOT AVAILABLE";
  EXPECT_FALSE(r.latestEnabled(1));
  EXPECT_FALSE(r.latestEnabled(0));
  EXPECT_EQ(r.lastModification(2, true), "Last Modification:  Not Available");
  EXPECT_EQ(r.lastModification(2, false), "Last Modification:  01/03/2026  08:00 A  BOB");
  EXPECT_EQ(r.lastModification(0, true), "");
}

TEST(SyncProgressRules, ThrottleAndPercent) {
  SyncProgressThrottle t(300, 1000);
  EXPECT_FALSE(t.due(1000));
  EXPECT_FALSE(t.due(1300));
  EXPECT_TRUE(t.due(1301));
  EXPECT_FALSE(t.due(1500));
  EXPECT_TRUE(t.due(1602));
  SyncProgressThrottle wrap(300, 0xFFFFFF00u);
  EXPECT_TRUE(wrap.due(0x100u));  // the 32-bit clock wrapped
  struct Case {
    int32_t count, max;
    int want;
  } cases[] = {{0, 10, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {5, 0, 0}, {5, -1, 0}, {999, 1000, 99},
               // Counts past the maximum (records added during the run) or
               // below 0 stay at the bar's ends; far past it the percentage
               // does not fit an int at all.
               {11, 10, 100}, {INT32_MAX, 1, 100}, {INT32_MAX, 3, 100}, {-1, 10, 0}, {INT32_MIN, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(syncProgressPercent(c.count, c.max), c.want) << c.count << "/" << c.max;
}

}  // namespace
}  // namespace vr
