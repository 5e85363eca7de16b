// The rules of the message-box service, without windows: default buttons,
// button sets, layout, hide-again choices, the countdown and the routing
// through the user-interface service.
#include "ui/controls/vrmsgbox.h"

#include <gtest/gtest.h>

#include "core/vrappstate.h"
#include "core/vrerr.h"
#include "core/vrdbhooks.h"
#include "support/scriptedui.h"

namespace vr {
namespace {

TEST(MsgBoxParmsTest, CheckDefBtnBringsNumberAndBitsIntoLine) {
  struct Case { uint32_t style; int button; uint32_t wantStyle; int wantButton; };
  const Case cases[] = {
      {MB_YESNO | MB_ICONQUESTION, 2, 0x124, 2},  // number sets the bits
      {MB_YESNOCANCEL | MB_DEFBUTTON3, 1, 0x203, 3},  // bits set the number
      {0xF | MB_DEFBUTTON8, 1, 0xF0F, 8},
      {0xF | MB_DEFBUTTON5, 1, 0xC0F, 5},
      {MB_DEFBUTTON2, 3, 0x100, 3},  // both given: nothing changes
      {0x0, 5, 0xC00, 5},
      {0x0, 9, 0x0, 9},  // out of range: nothing
      {0x400, 1, 0x400, 1},  // no such default flag
  };
  for (const Case& c : cases) {
    MsgBoxParms p(2, "t", c.style, "");
    p.defaultButton = c.button;
    p.checkDefBtn();
    EXPECT_EQ(p.style, c.wantStyle) << std::hex << c.style;
    EXPECT_EQ(p.defaultButton, c.wantButton) << std::hex << c.style;
  }
}

TEST(MsgBoxParmsTest, ConstructorsFillTheirFieldsAndKeepDefaults) {
  MsgBoxParms a(0x1234, 3, "text", MB_OK, "cap");
  EXPECT_EQ(a.ownerHwnd, 0x1234u);
  EXPECT_EQ(a.kind, 3u);
  EXPECT_EQ(a.timeoutSeconds, 30);
  EXPECT_EQ(a.countdownStart, 0);
  EXPECT_EQ(a.timeoutOnlyWhileLocked, 1);
  MsgBoxParms h("G", "N", true, "text", MB_OK, "");
  EXPECT_EQ(h.kind, 1u);
  EXPECT_TRUE(h.hideable);
  EXPECT_TRUE(h.forThisRunOnly);
  EXPECT_EQ(h.hideGroup, "G");
  EXPECT_EQ(h.hideName, "N");
}

TEST(MsgBoxButtonsTest, SetsLabelsCodesAndDefaults) {
  MsgBoxParms p(2, "", 11, "");
  auto b = msgBoxButtons(p);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[3].label, "Cancel");  // set 11 says Cancel without the ampersand
  EXPECT_EQ(b[2].code, IDCREATE);
  p.style = 15;
  b = msgBoxButtons(p);
  ASSERT_EQ(b.size(), 7u);
  EXPECT_EQ(b[6].label, "C&reate New All");
  EXPECT_EQ(b[6].code, IDCREATENEWALL);
  p.style = 7;
  b = msgBoxButtons(p);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].code, IDCANCEL);
  // Help follows the set only with a topic and the flag.
  p.style = MB_OK;
  p.helpTopic = 12;
  EXPECT_EQ(msgBoxButtons(p).size(), 1u);
  p.showHelpButton = 1;
  ASSERT_EQ(msgBoxButtons(p).size(), 2u);
  EXPECT_EQ(msgBoxButtons(p)[1].code, IDHELPBUTTON);

  MsgBoxParms d(2, "", MB_YESNO, "");
  d.defaultButton = 2;
  EXPECT_EQ(msgBoxDefaultReturn(d), IDNO);
  d.defaultButton = 3;  // beyond the set
  EXPECT_EQ(msgBoxDefaultReturn(d), IDCANCEL);
  EXPECT_TRUE(msgBoxNoCancel(MB_YESNO));
  EXPECT_TRUE(msgBoxNoCancel(MB_ABORTRETRYIGNORE));
  EXPECT_FALSE(msgBoxNoCancel(MB_OK));
  EXPECT_FALSE(msgBoxNoCancel(MB_YESNOCANCEL));
}

// A long line wraps at the widest box (480 units) less the text's left edge
// and the margin: 424 units beside the program's icon, 464 without one.
TEST(MsgBoxLayoutTest, LongSingleLineWrapsToUsableWidth) {
  MsgBoxParms p(2, std::string(200, 'x'), MB_OK, "");
  const MsgBoxLayout l = layoutMsgBox(p, 24);
  EXPECT_EQ(l.textLeft, 48);
  EXPECT_EQ(l.textWidth, 424);
  EXPECT_EQ(l.textHeight, 16);
  EXPECT_EQ(l.width, 48 + 424 + 8);
  EXPECT_EQ(l.height, 24 + 28 + 14);
  ASSERT_EQ(l.buttons.size(), 1u);
  EXPECT_EQ(l.buttons[0], (DuRect{(480 - 58 - 8) / 2 + 8, l.height - 21, 50, 14}));
  struct Case {
    std::string text;
    int icon, width, height;
  };
  const Case cases[] = {
      // Each line of a text of several wraps alike; a short one keeps its width.
      {"short\n" + std::string(100, 'y'), 0, 400, 8 + 8},
      {"short\n" + std::string(120, 'y'), 0, 464, 8 + 16},
      {std::string(106, 'z'), 24, 424, 8},
      {std::string(107, 'z'), 24, 424, 16},
      // A system icon of 32 pixels at 8 pixels a character: 16 units.
      {std::string(100, 'w'), 16, 400, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const MsgBoxLayout m = layoutMsgBox(MsgBoxParms(2, c.text, MB_OK, ""), c.icon);
    EXPECT_EQ(m.textWidth, c.width);
    EXPECT_EQ(m.textHeight, c.height);
  }
  // A font that wraps the text into more lines than the measure gives:
  // the box grows to show them, as wide as before.
  const MsgBoxLayout taller = layoutMsgBox(p, 24, 0, 40);
  EXPECT_EQ(taller.textWidth, 424);
  EXPECT_EQ(taller.textHeight, 40);
  EXPECT_EQ(taller.height, 40 + 28 + 14);
  EXPECT_EQ(taller.buttons[0].y, taller.height - 21);
}

TEST(MsgBoxLayoutTest, SevenButtonsTakeTwoRowsAndATallerDialog) {
  MsgBoxParms p(2, "a\nb\n", 15, "");
  const MsgBoxLayout l = layoutMsgBox(p, 0);
  EXPECT_EQ(l.textLeft, 8);
  EXPECT_EQ(l.textHeight, 24);  // trailing empty token counts as a line
  EXPECT_EQ(l.perRow, 4);
  EXPECT_EQ(l.width, 4 * 58 + 8);
  EXPECT_EQ(l.height, 24 + 28 + 14 + 21);
  ASSERT_EQ(l.buttons.size(), 7u);
  EXPECT_EQ(l.buttons[0].y, l.height - 21 - 21);
  EXPECT_EQ(l.buttons[4].y, l.buttons[0].y + 21);
  EXPECT_EQ(l.buttons[0].x, 8);
  EXPECT_EQ(l.buttons[4].x, (240 - 3 * 58 - 8) / 2 + 8);  // second row centred on its own
}

TEST(MsgBoxLayoutTest, HideableSingleButtonForThisRunIsWideEnoughForTheCheckBox) {
  MsgBoxParms p("G", "N", true, "", MB_OK, "");
  const MsgBoxLayout l = layoutMsgBox(p, 0);
  EXPECT_EQ(l.minWidth, 124);
  EXPECT_EQ(l.width, 124);
  EXPECT_EQ(l.checkHeight, 7);
  EXPECT_EQ(l.check, (DuRect{8, l.height - 14, 182, 13}));
  EXPECT_EQ(msgBoxTextSize("", 424), std::make_pair(0, 8));
}

class CountdownTest : public ::testing::Test {
 protected:
  uint32_t now = 0;
  TickSource ticks() { return [this] { return now; }; }
};

TEST_F(CountdownTest, RelabelsFromCountdownStartAndPressesAtTimeout) {
  now = 1000;
  Countdown c(5, 30, 1, ticks());
  c.start();
  now += 4999;
  EXPECT_FALSE(c.tick().relabel);
  now += 1;
  Countdown::Step s = c.tick();
  EXPECT_TRUE(s.relabel);
  EXPECT_EQ(s.remaining, 25);
  EXPECT_FALSE(s.press);
  now = 1000 + 30000;
  s = c.tick();
  EXPECT_TRUE(s.press);
  EXPECT_EQ(s.remaining, 0);
}

TEST_F(CountdownTest, WrappedTickCounterNeitherPressesEarlyNorLate) {
  now = 0xFFFFF000u;  // 4.096 s before the counter wraps
  Countdown c(5, 30, 1, ticks());
  c.start();
  now += 6000;  // wrapped
  Countdown::Step s = c.tick();
  EXPECT_FALSE(s.press);
  EXPECT_TRUE(s.relabel);
  EXPECT_EQ(s.remaining, 24);
  now = 0xFFFFF000u + 29999u;
  EXPECT_FALSE(c.tick().press);
  now = 0xFFFFF000u + 30000u;
  EXPECT_TRUE(c.tick().press);
}

TEST_F(CountdownTest, DefaultsBeyondThreeNeverPressAndStoppedCountdownIsQuiet) {
  now = 0;
  Countdown four(0, 2, 4, ticks());
  four.start();
  now = 10000;
  EXPECT_TRUE(four.tick().relabel);
  EXPECT_FALSE(four.tick().press);
  Countdown one(0, 2, 1, ticks());
  one.start();
  one.stop();
  EXPECT_FALSE(one.running());
  const Countdown::Step s = one.tick();
  EXPECT_FALSE(s.relabel);
  EXPECT_FALSE(s.press);
}

TEST(CountdownRuleTest, RunsOnlyWhileLocksOrServerTransactionsAreHeldUnlessTold) {
  MsgBoxParms p(3, "t", MB_OK, "");
  ASSERT_FALSE(processHoldsLocks());
  EXPECT_FALSE(countdownRuns(p));
  p.timeoutOnlyWhileLocked = 0;
  EXPECT_TRUE(countdownRuns(p));
  p.timeoutOnlyWhileLocked = 1;

  lockRegistry().globalLockCount = 1;
  EXPECT_TRUE(countdownRuns(p));
  lockRegistry().globalLockCount = 0;

  lockRegistry().lockCounts["xblock.dat"] = 1;
  EXPECT_TRUE(countdownRuns(p));
  lockRegistry().lockCounts.erase("xblock.dat");

  dbHooks().holdsRecordLocks = [] { return true; };
  EXPECT_TRUE(countdownRuns(p));
  dbHooks().holdsRecordLocks = nullptr;

  // A transaction under a server's transaction processing counts down; a
  // local one never lets the box press its own default button, not even
  // while record locks are held, unless the box is not limited to locks.
  dbHooks().transactionOpen = [] { return true; };
  dbHooks().serverTransactionOpen = [] { return true; };
  EXPECT_TRUE(countdownRuns(p));
  dbHooks().serverTransactionOpen = nullptr;
  EXPECT_FALSE(countdownRuns(p));
  dbHooks().holdsRecordLocks = [] { return true; };
  EXPECT_FALSE(countdownRuns(p));
  p.timeoutOnlyWhileLocked = 0;
  EXPECT_TRUE(countdownRuns(p));
  p.timeoutOnlyWhileLocked = 1;
  dbHooks().holdsRecordLocks = nullptr;
  dbHooks().transactionOpen = nullptr;
  EXPECT_FALSE(countdownRuns(p));
}

TEST(MsgBoxRouteTest, BoxesReachTheServiceWithTheirSummary) {
  test::ScriptedUi ui;
  ui.answerBox(IDNO);
  MsgBoxParms p(0, "Question?", MB_YESNO | MB_ICONQUESTION, "Cap");
  p.defaultButton = 2;
  EXPECT_EQ(MsgBox(p), IDNO);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].style, 0x124u);  // MB_DEFBUTTON2 for the system box
  EXPECT_EQ(ui.boxes[0].caption, "Cap");

  ui.answerBox(IDYES);
  EXPECT_TRUE(confirmMsg("Sure?", "", false));
  ui.answerBox(IDYES);
  EXPECT_TRUE(confirmMsg("Sure?", "", true));
  EXPECT_EQ(ui.boxes[2].style, 0x124u);

  ui.answerBox(IDOK);
  EXPECT_EQ(MsgBoxEx("help", MB_OK, "", 77, 5), IDOK);
  EXPECT_EQ(ui.boxes[3].kind, 2);
}

TEST(MsgBoxRouteTest, UnknownKindsAndImpossibleTimesGiveCancelWithoutABox) {
  test::ScriptedUi ui;  // no answers: any box would fail the test
  EXPECT_EQ(MsgBox(MsgBoxParms(4, "x", MB_OK, "")), IDCANCEL);
  MsgBoxParms t(3, "x", MB_OK, "");
  t.countdownStart = -1;
  EXPECT_EQ(MsgBox(t), IDCANCEL);
  t.countdownStart = 31;  // beyond timeoutSeconds 30
  EXPECT_EQ(MsgBox(t), IDCANCEL);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST(MsgBoxRouteTest, HiddenBoxesAnswerWithoutReachingTheService) {
  test::ScriptedUi ui;
  appState().currentProductId = 20;
  MsgBoxParms k1("Grp", "Nm", true, "hide me", MB_OK, "");
  MsgBoxParms rewritten = k1;
  rewriteHideKeys(&rewritten);
  EXPECT_EQ(rewritten.hideGroup, "XMSG1_CV_Grp");
  EXPECT_EQ(rewritten.hideName, "XMSG2_Nm");

  ui.answerBox(IDOK);
  EXPECT_EQ(MsgBox(k1), IDOK);  // shown: nothing stored yet
  EXPECT_EQ(ui.boxes.back().hideKey, "XMSG1_CV_Grp\\XMSG2_Nm");
  storeHideChoice(rewritten, false);
  EXPECT_EQ(MsgBox(k1), -1);
  storeHideChoice(rewritten, true);  // unticked later: shows again
  ui.answerBox(IDOK);
  EXPECT_EQ(MsgBox(k1), IDOK);

  // Kind 2 hidden with Yes/No and default 2 gives No.
  MsgBoxParms k2(2, "two", MB_YESNO, "");
  k2.hideable = 1;
  k2.forThisRunOnly = 1;
  k2.hideGroup = "G2";
  k2.hideName = "N2";
  k2.defaultButton = 2;
  storeHideChoice(k2, false);
  EXPECT_EQ(MsgBox(k2), IDNO);
  EXPECT_EQ(ui.boxes.size(), 2u);
}

class MemoryProfile : public HideProfileStore {
 public:
  bool found = true;
  std::map<std::string, std::string> values;
  bool read(const std::string& s, const std::string& k, std::string* v) override {
    if (!found) return false;
    *v = values[s + "/" + k];
    return true;
  }
  bool write(const std::string& s, const std::string& k, const std::string& v) override {
    if (!found) return false;
    values[s + "/" + k] = v;
    return true;
  }
};

TEST(MsgBoxRouteTest, ProfileChoicesUseTheInstalledStore) {
  MemoryProfile profile;
  HideProfileStore* previous = setHideProfileStore(&profile);
  MsgBoxParms p("PG", "PN", false, "t", MB_OK, "");
  storeHideChoice(p, false);
  EXPECT_EQ(profile.values["PG/PN"], "HIDE");
  EXPECT_TRUE(checkHideMsg(p));
  profile.found = false;  // the user's record is not found: not hidden
  EXPECT_FALSE(checkHideMsg(p));
  setHideProfileStore(previous);
}

TEST(MsgBoxRouteTest, RequestsFromTheLowerLayersBecomeRecords) {
  MessageBoxRequest r;
  r.kind = 3;
  r.text = "busy";
  r.style = MB_ICONEXCLAMATION | MB_RETRYCANCEL;
  r.timeout = 5;
  const MsgBoxParms p = msgBoxFromRequest(r);
  EXPECT_EQ(p.kind, 3u);
  EXPECT_EQ(p.countdownStart, 5);
  EXPECT_EQ(p.timeoutSeconds, 30);
  EXPECT_EQ(p.style, r.style);
  const MessageBoxRequest back = msgBoxSummary(p);
  EXPECT_EQ(back.timeout, 5);
  EXPECT_EQ(back.timeoutMax, 30);
  EXPECT_EQ(back.helpTopic, 0);
  EXPECT_TRUE(msgBoxButtons(p).size() == 2u);  // Retry, Cancel: no Help without a topic
}

TEST(MsgBoxRouteTest, AnAlwaysCountingTimedBoxCountsWithoutLocks) {
  MessageBoxRequest r;
  r.kind = 3;
  r.text = "reset";
  r.style = MB_ICONSTOP;
  EXPECT_FALSE(r.alwaysCounting);  // off unless asked for
  MsgBoxParms p = msgBoxFromRequest(r);
  EXPECT_EQ(p.timeoutOnlyWhileLocked, 1);
  ASSERT_FALSE(processHoldsLocks());
  EXPECT_FALSE(countdownRuns(p));
  EXPECT_FALSE(msgBoxSummary(p).alwaysCounting);
  r.alwaysCounting = true;
  p = msgBoxFromRequest(r);
  EXPECT_EQ(p.timeoutOnlyWhileLocked, 0);
  EXPECT_TRUE(countdownRuns(p));
  EXPECT_TRUE(msgBoxSummary(p).alwaysCounting);
  // Only a timed box counts at all.
  r.kind = 2;
  EXPECT_FALSE(msgBoxSummary(msgBoxFromRequest(r)).alwaysCounting);
}

TEST(MsgBoxRouteTest, AHelpTopicAndAnOwnerWindowReachTheRecord) {
  MessageBoxRequest r;
  r.kind = 2;
  r.text = "in use";
  r.style = MB_ICONEXCLAMATION | MB_RETRYCANCEL;
  r.helpTopic = 1126;
  r.ownerHwnd = 1234;
  const MsgBoxParms p = msgBoxFromRequest(r);
  EXPECT_EQ(p.helpTopic, 1126);
  EXPECT_EQ(p.showHelpButton, 1);
  EXPECT_EQ(p.ownerHwnd, 1234u);
  const std::vector<MsgButton> buttons = msgBoxButtons(p);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons.back().label, "&Help");
  const MessageBoxRequest back = msgBoxSummary(p);
  EXPECT_EQ(back.helpTopic, 1126);
  EXPECT_EQ(back.ownerHwnd, 1234u);
}

}  // namespace
}  // namespace vr
