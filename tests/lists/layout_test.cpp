#include "ui/lists/vrlistlayout.h"

#include <gtest/gtest.h>

#include <memory>

#include "lists/listfakes.h"
#include "ui/lists/vrlistcontrol.h"
#include "ui/lists/vrlistprefs.h"

namespace vr {
namespace {

using test::FakeMetrics;

TEST(ListPreferences, DefaultsAndLoadAgree) {
  ListPreferences p;
  p.linesPerRow = 3;
  p.altBkColor = 0;
  p.load();
  ListPreferences fresh;
  for (const ListPreferences* q : {&p, &fresh}) {
    EXPECT_EQ(q->linesPerRow, 1);
    EXPECT_TRUE(q->dividerLines);
    EXPECT_EQ(q->textColor, rgb(0, 0, 0));
    EXPECT_EQ(q->bkColor, rgb(255, 255, 255));
    EXPECT_EQ(q->altTextColor, rgb(0, 0, 0));
    EXPECT_EQ(q->altBkColor, rgb(240, 240, 240));
  }
}

// A list control whose subclass makes its own preferences.
class ThreeLineList : public ListControl {
 public:
  std::unique_ptr<ListPreferences> createListPreferences() override {
    auto p = std::make_unique<ListPreferences>();
    p->linesPerRow = 3;
    p->dividerLines = false;
    ++made;
    return p;
  }
  int itemMove(int, ListHandle, ListHandle*) override { return 0; }
  int thumbLimits(int* mn, int* mx) override {
    *mn = *mx = 0;
    return 0;
  }
  int thumbVal(ListHandle) override { return 0; }
  int made = 0;
};

TEST(ListPreferences, TheSubclassesOwnAreUsed) {
  FakeMetrics m;
  ThreeLineList list;
  list.setMetrics(&m);
  list.listLayout().setColWidths("A10|X10");
  list.setClientSize(300, 3 * 45);
  list.doLayout();
  EXPECT_EQ(list.made, 1);
  EXPECT_EQ(list.listPreferences().linesPerRow, 3);
  EXPECT_EQ(list.listLayout().linesPerRow(), 3);
  EXPECT_EQ(list.listLayout().vertDividerWidth(), 0);
  EXPECT_EQ(list.listLayout().rowPitch(m), 3 * (13 + 2));
  EXPECT_EQ(list.rowsShown(), 3);
  EXPECT_EQ(list.made, 1);  // made once
}

class LayoutTest : public ::testing::Test {
 protected:
  ListPreferences prefs_;
  ListLayout layout_{&prefs_};
  FakeMetrics m_;
};

TEST_F(LayoutTest, UnitLettersAndTheStretchColumn) {
  layout_.setColWidths("N5|P40|X10|A4");
  layout_.computeBaseWidths(m_, false);
  ASSERT_EQ(layout_.columnCount(), 4);
  EXPECT_EQ(layout_.columnWidth(0), 35);
  EXPECT_EQ(layout_.columnWidth(1), 40);
  EXPECT_EQ(layout_.columnWidth(2), 60);
  EXPECT_EQ(layout_.columnWidth(3), 24);
  // Pitches 35+5, 40+5, 60+5, 24+5 less the last divider: 178 pixels.
  EXPECT_EQ(layout_.columnsExtent(), 178);
  layout_.assignWidths(m_, 300);
  EXPECT_EQ(layout_.columnWidth(2), 60 + 300 - 178);
  EXPECT_EQ(layout_.columnWidth(3), 24);
  EXPECT_EQ(layout_.columnsExtent(), 300);

  layout_.setColWidths("T2|A3");  // no X column: the last one stretches
  layout_.assignWidths(m_, 100);
  EXPECT_EQ(layout_.columnWidth(0), 22);
  EXPECT_EQ(layout_.columnWidth(1), 18 + 100 - 49);
  // Too narrow a window takes nothing away.
  layout_.assignWidths(m_, 10);
  EXPECT_EQ(layout_.columnWidth(1), 18);
}

TEST_F(LayoutTest, TitlesWidenColumnsWithoutTheirMarkers) {
  layout_.setColWidths("A1|A1|A1|A1");
  layout_.hdrCount(2);
  layout_.addStaticHdr(0, "{Amount}|Amount}|{Amt|~0");
  layout_.addStaticHdr(1, "x|Longer title|y|z");
  layout_.headerImageWidth = 16;
  layout_.computeBaseWidths(m_, false);
  EXPECT_EQ(layout_.columnWidth(0), 36);       // "Amount"
  EXPECT_EQ(layout_.columnWidth(1), 12 * 6);   // second line wider
  EXPECT_EQ(layout_.columnWidth(2), 18);       // "Amt": the brace is not measured
  EXPECT_EQ(layout_.columnWidth(3), 16);       // an image title: the image width
}

TEST_F(LayoutTest, ColumnsAndCountsAreBounded) {
  std::string many;
  for (int i = 0; i < 400; ++i) many += (i ? "|P1" : "P1");
  layout_.setColWidths(many);
  layout_.computeBaseWidths(m_, false);
  EXPECT_EQ(layout_.columnCount(), ListLayout::kMaxColumns);

  // Counts come from a file users edit: each is held to 9999 units before it
  // becomes pixels, so widths cannot overflow.
  layout_.setColWidths("A99999999999|P-40|N2147483647|T12");
  layout_.computeBaseWidths(m_, false);
  EXPECT_EQ(layout_.columnWidth(0), 9999 * 6);
  EXPECT_EQ(layout_.columnWidth(1), 0);
  EXPECT_EQ(layout_.columnWidth(2), 9999 * 7);
  EXPECT_EQ(layout_.columnWidth(3), 12 * 11);
  layout_.assignWidths(m_, 1000);
  EXPECT_GT(layout_.columnsExtent(), 0);

  layout_.setColWidths("A4||A5");  // the first missing token ends the columns
  layout_.computeBaseWidths(m_, false);
  EXPECT_EQ(layout_.columnCount(), 1);
}

TEST_F(LayoutTest, AdjustColumnWidthAndTestCW) {
  struct Case {
    const char* start;
    int column;
    int width;  // current pixel width of the column
    int change;
    const char* result;
    int changed;
  };
  const Case cases[] = {
      {"A2|T8", 1, 88, -30, "A2|T5", 1},   // 58 / 11
      {"A2|T8", 1, 88, -100, "A2|T1", 1},  // at least 1
      {"P40|A3", 0, 40, -38, "P6|A3", 1},  // P: at least the average width
      {"N4|A3", 0, 28, 30, "N8|A3", 1},    // 58 / 7
      {"A3|X9", 1, 54, 5, "A3|X9", 0},     // rounded down to the same count
  };
  for (const Case& c : cases) {
    layout_.setColWidths(c.start);
    layout_.computeBaseWidths(m_, false);
    layout_.setColumnWidth(c.column, c.width);
    EXPECT_EQ(layout_.adjustColumnWidth(c.column, c.change, m_), c.changed) << c.start;
    EXPECT_EQ(layout_.getColWidths(), c.result) << c.start;
  }
  EXPECT_EQ(ListLayout::testCW("T8|A18", "T12|A25|N4"), "T12|A25|N4");
  EXPECT_EQ(ListLayout::testCW("T8|A18", "A20|A20"), "T8|A18");
  EXPECT_EQ(ListLayout::testCW("T8|A18", "T9"), "T8|A18");
}

TEST_F(LayoutTest, MetricsRowsAndMinimumSize) {
  layout_.setColWidths("D4|A10");
  layout_.hdrCount(1);
  layout_.addStaticHdr(0, "Date|Name");
  EXPECT_EQ(layout_.hdrCount(3), 3);  // ignored
  EXPECT_EQ(layout_.hdrLineCount(), 1);
  EXPECT_EQ(layout_.rowHeight(m_), 15);
  EXPECT_EQ(layout_.rowPitch(m_), 16);
  EXPECT_EQ(layout_.hdrHeight(m_), 13 + 1 + 2);
  layout_.borderStyle = 2;
  // 200 - 8 border - 16 header = 176: 11 whole rows of 16.
  EXPECT_EQ(layout_.visibleRowCount(m_, 200, 0), 11);
  EXPECT_EQ(layout_.visibleRowCount(m_, 200, 17), 9);
  EXPECT_EQ(layout_.visibleRowCount(m_, 20, 0), 0);  // shorter than the header: none
  EXPECT_EQ(layout_.visibleRowCount(m_, 3, 0), 0);

  // The date column counts 10 digits at least here; 16 pixels of scroll bar.
  const ListSize s = layout_.getMinSize(m_, 11, 16);
  EXPECT_EQ(s.width, 70 + 60 + 1 + 2 * 2 * 2 + 16 + 2 + 8);
  EXPECT_EQ(s.height, 8 + 16 + 11 * 16);

  prefs_.dividerLines = false;
  prefs_.linesPerRow = 2;
  EXPECT_EQ(layout_.rowPitch(m_), 30);
  EXPECT_EQ(layout_.hdrHeight(m_), 15);
}

TEST_F(LayoutTest, HitTesting) {
  layout_.setColWidths("P10|P20|P30");
  layout_.computeBaseWidths(m_, false);
  // Pitches 15, 25, 35: dividers at 14 and 39.
  EXPECT_EQ(layout_.leftDividerX(1), 14);
  EXPECT_EQ(layout_.leftDividerX(2), 39);
  EXPECT_EQ(layout_.colNoFromX(0), 0);
  EXPECT_EQ(layout_.colNoFromX(14), 1);
  EXPECT_EQ(layout_.colNoFromX(38), 1);
  EXPECT_EQ(layout_.colNoFromX(70), 2);
  EXPECT_EQ(layout_.colNoFromX(200), -1);
  EXPECT_EQ(layout_.inColumnSizerHotspot(16, 9), 0);
  EXPECT_EQ(layout_.inColumnSizerHotspot(35, 9), 1);
  EXPECT_EQ(layout_.inColumnSizerHotspot(25, 9), -1);
  EXPECT_EQ(layout_.inColumnSizerHotspot(74, 9), -1);  // the last right edge is no sizer
}

}  // namespace
}  // namespace vr
