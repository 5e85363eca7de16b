// The rebuild progress display's logic with a host that records what it is
// told, a hand-driven tick counter and no engine: counters, texts, bars, the
// engine's callback events, the throttle, the log and the display's life.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "ui/controls/vrreorgprogress.h"

namespace vr::test {
namespace {

// Keeps the last state of every control it was handed, and counts the rest.
class RecordingHost : public ReorgProgressHost {
 public:
  // The defaults of -1 lie outside the limits and positions the tests expect, so a bar the display
  // left untouched fails a comparison instead of passing as a bar standing at 0.
  struct Bar {
    int32_t low = -1, high = -1, pos = -1;
    bool shown = false;
  };

  void setProgressText(ReorgText which, const std::string& text) override { texts[which] = text; }
  void setProgressBarRange(ReorgBar which, int32_t low, int32_t high) override {
    bars[which].low = low;
    bars[which].high = high;
  }
  void setProgressBarPos(ReorgBar which, int32_t pos) override { bars[which].pos = pos; }
  void showProgressBar(ReorgBar which, bool show) override { bars[which].shown = show; }
  bool hasSpinnerPlace() const override { return spinnerPlace; }
  void flashSpinnerPlace() override { ++placeFlashes; }
  // Creations are counted, not just flagged, so that a test can tell one spinner kept over two
  // starts from a spinner made twice.
  void createSpinner(uint32_t firstDelayMs, uint32_t frameIntervalMs) override {
    ++spinnersCreated;
    spinnerDelays = {firstDelayMs, frameIntervalMs};
  }
  void pollSpinner() override { ++spinnerPolls; }
  void deleteSpinner() override { ++spinnersDeleted; }
  uint32_t startDisplayTimer(uint32_t id, uint32_t intervalMs) override {
    timerInterval = intervalMs;
    runningTimer = id + 40;  // the host's own id, not the one asked for
    return runningTimer;
  }
  void stopDisplayTimer(uint32_t timerId) override {
    // Just the id handed out by startDisplayTimer clears the running timer. A display that gave
    // back the id it had asked for, 1 instead of 41, would leave runningTimer at 41 and fail the
    // check after the end.
    if (timerId == runningTimer) runningTimer = 0;
  }
  void pumpMessages() override { ++pumps; }

  // Tells a text that was never set from one that was set to empty, which is how the display
  // clears a control. The lookup uses find because operator[] would add an entry and cannot run on
  // a const map.
  std::string text(ReorgText which) const {
    auto it = texts.find(which);
    return it == texts.end() ? "<never set>" : it->second;
  }

  std::map<ReorgText, std::string> texts;
  std::map<ReorgBar, Bar> bars;
  bool spinnerPlace = true;
  int placeFlashes = 0;
  int spinnersCreated = 0;
  int spinnersDeleted = 0;
  int spinnerPolls = 0;
  std::pair<uint32_t, uint32_t> spinnerDelays{};
  uint32_t timerInterval = 0;
  uint32_t runningTimer = 0;
  int pumps = 0;
};

// A display on a recording host with a tick counter the test moves.
struct Rig {
  // The host is declared before the display, so it is built first and destroyed last and is still
  // there while the display is being destroyed. The host pointer and the captured this tie the
  // display to this very object, so a Rig is used in place and handed on by reference.
  RecordingHost host;
  uint32_t tick = 1000;
  ReorgProgress progress{&host, [this] { return tick; }};

  void start(int32_t files) {
    // The number of files goes in first because the start already shows it: four files give "File:
    // 0 of 4" and a file bar that ends at 400.
    progress.setTotFiles(files);
    progress.startReorgProg();
  }
  // One engine report through the plain function the engine calls.
  void report(char event, uint32_t counter, const char* message = "") {
    // The callback is static and has no display argument, so the report goes to the display
    // started last, whichever Rig this is called on. Once that display has ended, the report
    // reaches none.
    ReorgProgress::engineCallback(counter, event, message);
  }
  // Passes the id the host returned, since the display ignores ticks that carry another one.
  void tickTimer() { progress.doTimer(progress.timerId); }
};

// One case of the display: what is done, then what it shows. A field left
// at its "not checked" value (null, -1) is not compared.
struct DisplayCase {
  const char* name;
  std::function<void(Rig&)> run;
  const char* recordText = nullptr;
  const char* fileText = nullptr;
  // Signed 64 bits hold every uint32_t record count and still leave -1 free to mean "not checked".
  int64_t currentRecord = -1;
  int32_t recordBar = -1;
  int32_t fileBar = -1;
  int32_t fileBarHigh = -1;
};

// The expected positions follow one rule. The record bar is the passes done plus the share of the
// current one, divided by the file's passes, in percent; the file bar is 100 for each finished
// file plus the record bar. An index is one pass whose first half is building and whose second
// half is writing.
TEST(ReorgProgressTest, DisplayCases) {
  const DisplayCase cases[] = {
      {"one file of 1000 records, second of two passes half done",
       [](Rig& r) {
         // One pass is done and the second is at 500 of 1000, so the record bar stands at (1 +
         // 0.5) / 2 = 75 percent. No file is finished yet, so the file bar stands at 75 too.
         r.start(1);
         r.progress.stepFile();
         r.progress.setFilePhases(2);
         r.progress.recordTotal = 1000;
         r.progress.currentPhase = 2;
         r.progress.currentRecord = 500;
         r.tickTimer();
       },
       "Record: 500 of 1000", "File: 1 of 1", 500, 75, 75, 100},
      {"three files, the second half done in its only pass",
       [](Rig& r) {
         // The second stepFile makes file 2 the current one. The finished first file gives 100 and
         // half of the second gives 50, so the file bar stands at 150 of 300.
         r.start(3);
         r.progress.stepFile();
         r.progress.stepFile();
         r.progress.setFilePhases(1);
         r.progress.recordTotal = 1000;
         r.progress.currentPhase = 1;
         r.progress.currentRecord = 500;
         r.tickTimer();
       },
       "Record: 500 of 1000", "File: 2 of 3", 500, 50, 150, 300},
      {"index of 800 records: building, counter 400",
       [](Rig& r) {
         // Building is the first half of the index pass, so a counter of 400 gives 400 / 2 = 200
         // records.
         r.start(2);
         r.progress.stepFile();
         r.report('c', 800);
         r.report('m', 0, "Building index #1");
         r.report('i', 400);
       },
       nullptr, nullptr, 200},
      {"index of 800 records: writing, counter 400",
       [](Rig& r) {
         // The engine's counter starts over for the writing, but the records must not fall back:
         // half the total plus half the counter gives 800 / 2 + 400 / 2 = 600.
         r.start(2);
         r.progress.stepFile();
         r.report('c', 800);
         r.report('m', 0, "Building index #1");
         r.report('i', 400);
         r.report('m', 0, "Writing index");
         r.report('i', 400);
       },
       nullptr, nullptr, 600},
      {"data pass: the counter itself, shown at once when it reaches the total",
       [](Rig& r) {
         // Neither a timer tick nor a move of the clock follows the reports, so the texts and bars
         // can come only from the counter reaching the total. One full pass of two is 50 percent.
         r.start(2);
         r.progress.stepFile();
         r.progress.setFilePhases(2);
         r.report('c', 300);
         r.report('m', 0, "Rebuilding data file...");
         r.report('d', 300);
       },
       "Record: 300 of 300", nullptr, 300, 50, 50},
      {"'p' of 50 with 1001 records",
       [](Rig& r) {
         // 1001 * 50 / 100 is 500.5, and the fraction is dropped.
         r.start(1);
         r.progress.stepFile();
         r.report('c', 1001);
         r.report('p', 50);
       },
       nullptr, nullptr, 500},
      {"'p' above 100 counts as the whole pass",
       [](Rig& r) {
         r.start(1);
         r.progress.stepFile();
         r.progress.setFilePhases(1);
         r.report('c', 1000);
         r.report('m', 0, "Rebuilding data file...");
         r.report('p', 150);
         r.tickTimer();
       },
       "Record: 1000 of 1000", nullptr, 1000, 100, 100},
      {"records reported before the first pass count in the first",
       [](Rig& r) {
         // No phase message has come, so currentPhase is still 0. It has to count as pass 1: half
         // of the first of two passes is 25, and the finished file brings the file bar to 125.
         // Counting from 0 would pull both bars below the start of the file.
         r.start(3);
         r.progress.stepFile();
         r.progress.stepFile();
         r.progress.setFilePhases(2);
         r.report('c', 1000);
         r.progress.currentRecord = 500;
         r.tickTimer();
       },
       "Record: 500 of 1000", "File: 2 of 3", 500, 25, 125, 300},
      {"engine reports after the end change nothing",
       [](Rig& r) {
         // The end takes the display away from the callback, so the four reports after it must
         // leave the total, the phase, its text and the record count of 100 as they were.
         r.start(1);
         r.progress.stepFile();
         r.report('c', 1000);
         r.report('m', 0, "Rebuilding data file...");
         r.report('d', 100);
         r.progress.endReorgProg(false);
         r.report('c', 5000);
         r.report('m', 0, "Building index #1");
         r.report('d', 700);
         r.report('p', 90);
         EXPECT_EQ(r.progress.recordTotal, 1000u);
         EXPECT_EQ(r.progress.currentPhase, 1);
         EXPECT_EQ(r.progress.phaseText, "Rebuilding data file...");
       },
       nullptr, nullptr, 100},
      {"the start shows file 0 of n",
       [](Rig& r) { r.start(4); },
       "", "File: 0 of 4", 0, 0, 0, 400},
      {"the first file shows file 1 of n with the file bar at 0",
       [](Rig& r) {
         r.start(4);
         r.progress.stepFile();
       },
       nullptr, "File: 1 of 4", 0, 0, 0, 400},
      {"a run of 700 files gets a file bar of 70000 steps",
       [](Rig& r) {
         // 689 finished files give 68900 and half of file 690 gives 50. Both 68950 and the limit
         // of 70000 are above 65535, so positions and limits need more than 16 bits.
         r.start(700);
         for (int i = 0; i < 690; ++i) r.progress.stepFile();
         r.progress.setFilePhases(1);
         r.progress.recordTotal = 10;
         r.progress.currentPhase = 1;
         r.progress.currentRecord = 5;
         r.tickTimer();
       },
       "Record: 5 of 10", "File: 690 of 700", 5, 50, 68950, 70000},
      {"several files with no passes: the tick leaves the file bar and the phase text",
       [](Rig& r) {
         // Without setFilePhases there is no pass count to work out a share of the file. The file
         // bar therefore stays at 100, where the second stepFile put it, while the record bar
         // still shows 40 of 40.
         r.start(2);
         r.progress.stepFile();
         r.progress.stepFile();
         r.progress.recordTotal = 40;
         r.progress.currentRecord = 40;
         r.progress.phaseText = "Writing index";
         r.tickTimer();
         EXPECT_EQ(r.host.text(ReorgText::Special), "");
       },
       "Record: 40 of 40", "File: 2 of 2", 40, 100, 100, 200},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a display of its own. Its destruction at the end of the round also takes it
    // away from the engine's callback, so no report of the next case can reach it.
    Rig r;
    c.run(r);
    if (c.recordText != nullptr) {
      EXPECT_EQ(r.host.text(ReorgText::Record), c.recordText);
    }
    if (c.fileText != nullptr) {
      EXPECT_EQ(r.host.text(ReorgText::File), c.fileText);
    }
    if (c.currentRecord >= 0) {
      EXPECT_EQ(r.progress.currentRecord, static_cast<uint32_t>(c.currentRecord));
    }
    if (c.recordBar >= 0) {
      // The display's own state and the value handed to the host are compared separately, so a
      // change that updates one and forgets the other is caught.
      EXPECT_EQ(r.progress.bar(ReorgBar::Record).pos, c.recordBar);
      EXPECT_EQ(r.host.bars[ReorgBar::Record].pos, c.recordBar);
    }
    if (c.fileBar >= 0) {
      EXPECT_EQ(r.progress.bar(ReorgBar::File).pos, c.fileBar);
      EXPECT_EQ(r.host.bars[ReorgBar::File].pos, c.fileBar);
    }
    if (c.fileBarHigh >= 0) {
      EXPECT_EQ(r.progress.bar(ReorgBar::File).high, c.fileBarHigh);
      EXPECT_EQ(r.host.bars[ReorgBar::File].high, c.fileBarHigh);
    }
  }
}

// The target is current * 100 / total with the fraction dropped, whatever the bar's range is, and
// the bar's limit then cuts it. With a step of 10, a target of 25 is passed over and the bar stays
// at 7, while 30 is taken.
TEST(ReorgProgressTest, IncrementProgressBarMovesToThePercentAndHoldsItsLimits) {
  struct Case {
    int64_t current, total;
    uint32_t step;
    int32_t high;      // the bar's upper limit
    int32_t startPos;  // where it stood
    int32_t pos;       // where it stands after
  } cases[] = {
      {150, 100, 1, 100, 20, 100},  // 100, then 150 held at the limit
      {150, 100, 1, 200, 20, 150},  // the same on a longer bar: 150 stands
      {5, 0, 1, 200, 20, 100},      // no total: 100 only
      {25, 100, 1, 100, 0, 25},
      {1, 3, 1, 100, 0, 33},        // truncated
      {25, 100, 10, 100, 7, 7},     // not a multiple of the step: unchanged
      {30, 100, 10, 100, 7, 30},
      {30, 100, 0, 100, 7, 30},     // a step of 0 counts as 1
  };
  for (const Case& c : cases) {
    ReorgBarState bar;
    bar.setRange(0, c.high);
    bar.setPos(c.startPos);
    incrementProgressBar(bar, c.current, c.total, c.step);
    EXPECT_EQ(bar.pos, c.pos) << c.current << " of " << c.total << " step " << c.step << " bar to " << c.high;
  }
}

TEST(ReorgProgressTest, PhaseMessagesCountPassesAndSetTheSpecialText) {
  Rig r;
  r.start(2);
  r.progress.stepFile();
  r.progress.setFilePhases(5);
  const char* messages[] = {"Rebuilding data file...", "Checking space from deleted records.", "Building index #1",
                            "Writing index", "Building index #2", "Writing index", "Something else"};
  // The data, deleted-space and building messages each open a new pass. "Writing index" goes on
  // with the pass its building opened, and an unknown text is shown without being counted.
  const int phases[] = {1, 2, 3, 3, 4, 4, 4};
  for (size_t i = 0; i < std::size(messages); ++i) {
    // 77 is a marker: after the report it is either still there or has been set to 0, which tells
    // whether the message opened a pass.
    r.progress.currentRecord = 77;
    r.report('m', 0, messages[i]);
    EXPECT_EQ(r.progress.currentPhase, phases[i]) << messages[i];
    EXPECT_EQ(r.progress.phaseText, messages[i]);
    // A new pass starts its records from 0; other messages leave them.
    EXPECT_EQ(r.progress.currentRecord, phases[i] != (i == 0 ? 0 : phases[i - 1]) ? 0u : 77u) << messages[i];
  }
  r.progress.recordTotal = 10;
  r.tickTimer();
  EXPECT_EQ(r.host.text(ReorgText::Special), "Something else");
  // Holds the special text on the screen: the next phase message arrives and a tick follows, but
  // the control keeps what it showed before.
  r.progress.keepSpecialText = true;
  r.report('m', 0, "Writing index");
  r.tickTimer();
  EXPECT_EQ(r.host.text(ReorgText::Special), "Something else");
  // Counters of 0 and unknown events change nothing.
  r.progress.currentRecord = 3;
  r.report('c', 0);
  r.report('d', 0);
  r.report('p', 0);
  // The event letter decides, not the text: with 'm' this message would open a pass, with an
  // unknown letter the phase stays at 4.
  r.report('x', 9, "Building index #9");
  EXPECT_EQ(r.progress.recordTotal, 10u);
  EXPECT_EQ(r.progress.currentRecord, 3u);
  EXPECT_EQ(r.progress.currentPhase, 4);
}

TEST(ReorgProgressTest, EngineReportsPumpAtMostEveryThrottleInterval) {
  Rig r;
  r.start(1);
  r.progress.stepFile();
  r.report('c', 100000);
  // Starting and the first report may pump by themselves, so the counts are taken from here.
  const int before = r.host.pumps;
  const int pollsBefore = r.host.spinnerPolls;
  // Every 100 ms one report: a pump once more than 300 ms have passed.
  for (int i = 1; i <= 12; ++i) {
    // The wait must be longer than 300 ms, not equal to it. At 1300 exactly 300 have passed since
    // 1000 and nothing happens; at 1400 the display pumps and the wait starts again from there.
    r.tick += 100;
    r.report('d', static_cast<uint32_t>(i * 100));
  }
  EXPECT_EQ(r.host.pumps - before, 3);  // at 1400, 1800 and 2200
  EXPECT_EQ(r.host.spinnerPolls - pollsBefore, 3);
  // The tick counter wraps: the difference still counts.
  r.tick = 0xFFFFFF00u;
  r.report('d', 1);
  const int atWrap = r.host.pumps;
  // The difference has to be taken in unsigned 32-bit arithmetic: 0x100 - 0xFFFFFF00 wraps to
  // 0x200, which is 512 and above the limit. A plain "now is later than then" test would stall the
  // display after a wrap.
  r.tick = 0x00000100u;  // 512 ms later
  r.report('d', 2);
  EXPECT_EQ(r.host.pumps, atWrap + 1);
  // The host's record steps redraw under the same throttle.
  const std::string shown = r.host.text(ReorgText::Record);
  // 100 ms after the last pump is too soon, so 4242 is not drawn. The next step comes 401 ms after
  // that pump and is.
  r.tick += 100;
  r.progress.stepRecord(4242);
  EXPECT_EQ(r.host.text(ReorgText::Record), shown);
  r.tick += 301;
  r.progress.stepRecord(4343);
  EXPECT_EQ(r.host.text(ReorgText::Record), "Record: 4343 of 100000");
  EXPECT_EQ(r.progress.currentRecord, 4343u);
}

TEST(ReorgProgressTest, LogLinesGoToTheLogUnchangedAndAreCounted) {
  TempDir dir;
  const std::string logPath = dir.file(ReorgProgress::kReorgLogName);
  Rig r;
  r.start(1);
  r.progress.setTotFiles(1);  // a new run starts its count from 0
  std::FILE* log = std::fopen(logPath.c_str(), "w");
  ASSERT_NE(log, nullptr);
  r.progress.reorgLog = log;
  r.report('l', 1, "Index #1: duplicate key, record at position 120 left out.\r\n");
  r.report('l', 0, "100% of %s %d done\r\n");  // no format is applied; counter 0 is not counted
  r.report('l', 2, "");                          // empty: nothing written, nothing counted
  r.report('l', 3, "Damaged records skipped: 3\r\n");
  EXPECT_EQ(r.progress.logLineCount, 2u);
  // Ending the run leaves the log open. The test opened it and closes it below, and that close
  // also flushes the buffered lines before the file is read.
  r.progress.endReorgProg(true);
  r.progress.reorgLog = nullptr;
  ASSERT_EQ(std::fclose(log), 0);
  std::ifstream in(logPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Index #1: duplicate key, record at position 120 left out.\r\n100% of %s %d done\r\n"
            "Damaged records skipped: 3\r\n");

  // Without a log the line is dropped and the report ends at once: no pump
  // even when one is due.
  Rig quiet;
  quiet.start(1);
  const int pumps = quiet.host.pumps;
  // 1000 ms are well over the throttle limit, so a pump is due. The 'm' report at the end takes it
  // without a further move of the clock, which shows that the log line had left it unused.
  quiet.tick += 1000;
  quiet.report('l', 1, "a line\r\n");
  EXPECT_EQ(quiet.host.pumps, pumps);
  EXPECT_EQ(quiet.progress.logLineCount, 0u);
  quiet.report('m', 0, "Writing index");
  EXPECT_EQ(quiet.host.pumps, pumps + 1);
}

TEST(ReorgProgressTest, StartAndEndRunTheHostsTimerSpinnerAndControls) {
  Rig r;
  // The name reaches the host at once, although the display has not been started yet.
  r.progress.setFileName("Copying Fees");
  EXPECT_EQ(r.host.text(ReorgText::FileName), "Copying Fees");
  r.start(2);
  EXPECT_TRUE(r.progress.running());
  EXPECT_EQ(ReorgProgress::activeProgress(), &r.progress);
  EXPECT_EQ(r.host.timerInterval, 333u);
  EXPECT_EQ(r.progress.timerId, 41u);
  EXPECT_EQ(r.host.spinnersCreated, 1);
  EXPECT_EQ(r.host.spinnerDelays, (std::pair<uint32_t, uint32_t>{500, 333}));
  EXPECT_EQ(r.host.placeFlashes, 1);
  EXPECT_TRUE(r.host.bars[ReorgBar::Record].shown);
  EXPECT_TRUE(r.host.bars[ReorgBar::File].shown);
  EXPECT_EQ(r.host.text(ReorgText::FileName), "");  // the start clears the texts

  // Only the display's own timer redraws; each redraw pumps and polls.
  r.progress.stepFile();
  r.progress.setFilePhases(1);
  r.progress.recordTotal = 10;
  r.progress.currentRecord = 4;
  // 1 is the id the display asked for, but the host answered 41, so this tick is taken for some
  // other timer's.
  r.progress.doTimer(1);
  EXPECT_EQ(r.host.text(ReorgText::Record), "");
  const int pumps = r.host.pumps;
  r.tickTimer();
  EXPECT_EQ(r.host.text(ReorgText::Record), "Record: 4 of 10");
  EXPECT_EQ(r.host.pumps, pumps + 1);
  // No records reported: the record text is emptied.
  r.progress.stepFile();
  r.tickTimer();
  EXPECT_EQ(r.host.text(ReorgText::Record), "");

  // A second start keeps the one spinner.
  r.progress.startReorgProg();
  EXPECT_EQ(r.host.spinnersCreated, 1);

  r.progress.endReorgProg(true);
  EXPECT_FALSE(r.progress.running());
  EXPECT_EQ(r.progress.timerId, 0u);
  EXPECT_EQ(r.host.runningTimer, 0u);
  EXPECT_EQ(r.host.spinnersDeleted, 1);
  EXPECT_FALSE(r.progress.hasSpinner());
  EXPECT_FALSE(r.host.bars[ReorgBar::Record].shown);
  EXPECT_FALSE(r.host.bars[ReorgBar::File].shown);
  EXPECT_EQ(r.host.text(ReorgText::File), "");
  EXPECT_EQ(ReorgProgress::activeProgress(), nullptr);
  // Ticks after the end are not the display's.
  r.progress.recordTotal = 10;
  // 41 was the right id while the display ran. The end set timerId to 0, so a tick still on its
  // way is ignored.
  r.progress.doTimer(41);
  EXPECT_EQ(r.host.text(ReorgText::Record), "");
}

TEST(ReorgProgressTest, TheLastStartedDisplayTakesTheReportsAndADestroyedOneGetsNone) {
  Rig first;
  first.start(1);
  {
    // The second display starts while the first is still running and takes its place. It then goes
    // out of scope without endReorgProg, so its destruction alone has to clear the active display.
    Rig second;
    second.start(1);
    EXPECT_EQ(ReorgProgress::activeProgress(), &second.progress);
    second.report('c', 55);
    EXPECT_EQ(second.progress.recordTotal, 55u);
    EXPECT_EQ(first.progress.recordTotal, 0u);
  }
  // The destroyed display is no longer reached; nothing is.
  EXPECT_EQ(ReorgProgress::activeProgress(), nullptr);
  EXPECT_EQ(ReorgProgress::engineCallback(66, 'c', ""), 0);
  // The first display was never ended, yet it does not get the reports back when the second is
  // gone.
  EXPECT_EQ(first.progress.recordTotal, 0u);
}

TEST(ReorgProgressTest, MissingControlsAreSkipped) {
  // A host without a spinner place gets no spinner; one with no controls at
  // all (the defaults) and no host at all still count.
  Rig noPlace;
  noPlace.host.spinnerPlace = false;
  noPlace.start(1);
  EXPECT_FALSE(noPlace.progress.hasSpinner());
  EXPECT_EQ(noPlace.host.placeFlashes, 0);
  // Makes a redraw due, so that the missing spinner poll cannot be put down to the throttle.
  noPlace.tick += 500;
  noPlace.report('c', 10);
  EXPECT_EQ(noPlace.host.spinnerPolls, 0);

  struct BareHost : ReorgProgressHost {
    uint32_t startDisplayTimer(uint32_t id, uint32_t) override { return id; }
    void stopDisplayTimer(uint32_t) override {}
    void pumpMessages() override { ++pumps; }
    int pumps = 0;
  } bare;
  // The clock stands still at 5, so the throttle interval cannot pass. The single pump expected
  // below comes from the data counter reaching its total, 20 of 20.
  ReorgProgress onBare(&bare, [] { return 5u; });
  onBare.setTotFiles(2);
  onBare.startReorgProg();
  onBare.stepFile();
  onBare.setFilePhases(1);
  ReorgProgress::engineCallback(20, 'c', "");
  ReorgProgress::engineCallback(0, 'm', "Rebuilding data file...");
  ReorgProgress::engineCallback(20, 'd', "");
  EXPECT_EQ(onBare.bar(ReorgBar::File).pos, 100);
  EXPECT_EQ(bare.pumps, 1);
  onBare.endReorgProg(true);

  ReorgProgress alone;
  alone.setTotFiles(1);
  alone.startReorgProg();
  // With no host there is nobody to start a timer, and the id stays 0. The reports must still be
  // counted.
  EXPECT_EQ(alone.timerId, 0u);
  ReorgProgress::engineCallback(8, 'c', "");
  EXPECT_EQ(alone.recordTotal, 8u);
  alone.endReorgProg(true);
}

}  // namespace
}  // namespace vr::test
