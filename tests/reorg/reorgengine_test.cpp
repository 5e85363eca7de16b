// The rebuild progress display fed by a real index rebuild of the
// single-user engine: the engine's reports reach the running display through
// the callback the data layer registers, and stop reaching it once it ends.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ctfile/ctfile_fixture.h"
#include "ui/controls/vrreorgprogress.h"

namespace vr::test {
namespace {

// Keeps the texts and bar positions it is handed, and every special text in
// the order shown.
class EngineHost : public ReorgProgressHost {
 public:
  void setProgressText(ReorgText which, const std::string& text) override {
    texts[which] = text;
    if (which == ReorgText::Special && !text.empty()) specials.push_back(text);
  }
  void setProgressBarPos(ReorgBar which, int32_t pos) override { bars[which] = pos; }
  uint32_t startDisplayTimer(uint32_t id, uint32_t) override { return id; }
  void stopDisplayTimer(uint32_t) override {}
  void pumpMessages() override { ++pumps; }

  std::map<ReorgText, std::string> texts;
  std::map<ReorgBar, int32_t> bars;
  std::vector<std::string> specials;
  int pumps = 0;
};

class ReorgEngineTest : public CtFileTest {};

TEST_F(ReorgEngineTest, RebuildReportsReachTheRunningDisplayOnly) {
  FeeDef def;
  constexpr int kRecords = 250;
  {
    TestFile f(&def, path("vlfee"));
    ASSERT_TRUE(f.opened);
    for (int i = 0; i < kRecords; ++i) {
      const std::string client = "CLIENT" + std::to_string(1000 + i);
      ASSERT_EQ(f.add(client.c_str(), i, static_cast<int16_t>(i % 7), "n"), 1);
    }
  }

  EngineHost host;
  uint32_t tick = 0;
  // Each report comes 400 ms after the one before: every one may pump.
  ReorgProgress progress(&host, [&tick] { return tick += 400; });
  progress.setTotFiles(1);
  progress.startReorgProg();
  ASSERT_EQ(ReorgProgress::activeProgress(), &progress);
  progress.setFileName("Reindexing Fee File");
  progress.stepFile();
  // The data pass, the deleted-space check (memo fields make the records
  // variable-length) and one pass per index: the sequence-number index and
  // the two declared.
  constexpr int kPhases = 1 + 1 + 3;
  progress.setFilePhases(kPhases);
  {
    TestFile only(&def, path("vlfee"), CTF_DEF_ONLY);
    ASSERT_TRUE(only.opened);
    ASSERT_EQ(only.rebuild(0), 1);
  }
  EXPECT_EQ(progress.recordTotal, static_cast<uint32_t>(kRecords));
  EXPECT_EQ(progress.currentPhase, kPhases);
  EXPECT_EQ(progress.phaseText, "Writing index");
  // The last index's writing ended on the full count: the display was
  // redrawn at once with the whole pass done.
  EXPECT_EQ(progress.currentRecord, static_cast<uint32_t>(kRecords));
  EXPECT_EQ(host.texts[ReorgText::Record], "Record: 250 of 250");
  EXPECT_EQ(host.bars[ReorgBar::Record], 100);
  EXPECT_EQ(host.bars[ReorgBar::File], 100);
  EXPECT_EQ(host.texts[ReorgText::FileName], "Reindexing Fee File");
  // The phases were shown as they came.
  ASSERT_FALSE(host.specials.empty());
  EXPECT_EQ(host.specials.front(), "Rebuilding data file...");
  EXPECT_EQ(host.specials.back(), "Writing index");
  EXPECT_GT(host.pumps, kPhases);

  // Ended, the display hears nothing of the next rebuild.
  progress.endReorgProg(true);
  progress.recordTotal = 1;
  progress.currentPhase = 0;
  const int pumps = host.pumps;
  {
    TestFile only(&def, path("vlfee"), CTF_DEF_ONLY);
    ASSERT_TRUE(only.opened);
    ASSERT_EQ(only.rebuild(0), 1);
  }
  EXPECT_EQ(progress.recordTotal, 1u);
  EXPECT_EQ(progress.currentPhase, 0);
  EXPECT_EQ(host.pumps, pumps);
  EXPECT_TRUE(ui_.reports.empty());
}

TEST_F(ReorgEngineTest, RegistrationGoesThroughTheDataLayer) {
  ReorgProgress progress;
  EXPECT_EQ(progress.setRebuildCallback(), 0);
  EXPECT_EQ(ReorgProgress::activeProgress(), &progress);
  // With the engine closed there is nothing to register with.
  closeDatabase(true);
  EXPECT_EQ(registerRebuildCallback(&ReorgProgress::engineCallback, 100), 500);
  progress.endReorgProg(false);
  EXPECT_EQ(ReorgProgress::activeProgress(), nullptr);
}

}  // namespace
}  // namespace vr::test
