/*
 * Checks the chain of trace frames: constructing a TraceFrame makes it the current one, and
 * leaving its scope brings the previous one back. The tests declare frames as locals, so
 * declaration order stands for call order, and read paths, steps and caller names through
 * currentFrame().
 */
#include "core/vrtrace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vr {
namespace {

std::string pathFrom(int skip, int max) { return currentFrame()->getTracebackPath(skip, max); }

TEST(TraceFrameTest, PathListsOutermostFirstWithinMax) {
  TraceFrame a("A");
  TraceFrame b("B");
  TraceFrame c("C");
  EXPECT_EQ(pathFrom(0, 3), "A -> B -> C");
  // The limit cuts at the outermost end: with 2, A is lost and C stays.
  EXPECT_EQ(pathFrom(0, 2), "B -> C");
  // Skipping starts at the innermost end, so 1 drops C.
  EXPECT_EQ(pathFrom(1, 3), "A -> B");
  EXPECT_EQ(pathFrom(0, 0), "");
}

TEST(TraceFrameTest, SkippingEveryVisitedFrameGivesEmptyPath) {
  TraceFrame outer("Outer");
  TraceFrame inner("Inner");
  EXPECT_EQ(pathFrom(2, 3), "");
}

TEST(TraceFrameTest, StepsInnermostFirstEscapedOnlyInXml) {
  TraceFrame a("Cfg::set.3");
  TraceFrame b("a&b<c");
  EXPECT_EQ(currentFrame()->getTracebackSteps(0, false), "a&b<c\nCfg::set.3\n");
  EXPECT_EQ(currentFrame()->getTracebackSteps(0, true),
            "<step>a&amp;b&lt;c</step>\r\n<step>Cfg::set.3</step>\r\n");
  EXPECT_EQ(currentFrame()->getTracebackSteps(1, false), "Cfg::set.3\n");
  EXPECT_EQ(pathFrom(0, 5), "Cfg::set.3 -> a&b<c");
  EXPECT_EQ(currentFrame()->getCallerName(), "Cfg::set.3");
}

void throwsInside() {
  VR_TRACE("throwsInside");
  throw std::runtime_error("x");
}

int returnsEarly(bool early) {
  VR_TRACE("returnsEarly");
  if (early) return 1;
  return 2;
}

TEST(TraceFrameTest, EarlyReturnAndExceptionRestoreTop) {
  TraceFrame root("root");
  returnsEarly(true);
  EXPECT_EQ(currentFrame(), &root);
  EXPECT_THROW(throwsInside(), std::runtime_error);
  EXPECT_EQ(currentFrame(), &root);
  EXPECT_EQ(root.getCallerName(), "");
}

TEST(TraceFrameTest, ThreadNameKeepsFirst255Characters) {
  std::string longName(300, 'x');
  // Index 254 is the last of the 255 kept characters, so a cut one place too early would lose the
  // 'y'.
  longName[254] = 'y';
  setThreadName(longName.c_str());
  EXPECT_EQ(std::string(threadDiag().threadName), longName.substr(0, 255));
  setThreadName("");
}

}  // namespace
}  // namespace vr
