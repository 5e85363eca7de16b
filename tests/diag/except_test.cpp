// Fatal signals and uncaught exceptions end in a report (death tests; the
// filter is only ever installed in the dying child).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "core/vrexcept.h"
#include "diag_fixture.h"
#include "support/tempdir.h"

namespace vr::test {
namespace {

using ExceptionFilterTest = DiagTest;

// Writes to a page that may not be touched: a real access fault, not a null
// store that a checking build would stop before it happens.
void faultInside() {
  VR_TRACE("Crasher::touch");
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(99);
  volatile int* volatile forbidden = static_cast<int*>(page);
  *forbidden = 1;
}

TEST_F(ExceptionFilterTest, SegmentationFaultIsReportedAs3001) {
  EXPECT_EXIT(
      {
        installExceptionFilter();
        ui_.answerReport(IDOK);
        faultInside();
      },
      ::testing::ExitedWithCode(1), "");
  const std::string text = log();
  EXPECT_NE(text.find("<ErrorNumber VRX=\"3001\" Location=\"0\" Windows=\"B\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<SourceFile>VRERR</SourceFile>"), std::string::npos);
  EXPECT_NE(text.find("<step>Crasher::touch</step>"), std::string::npos);
  EXPECT_EQ(countOf(text, "<Error Date"), 1u);
  EXPECT_FALSE(std::filesystem::exists(crashRecordPath()));  // the full report has it
  EXPECT_FALSE(transformLog().empty()) << readFile(data_.file("xsltproc.err"));
}

// Deep enough to exhaust any stack; the frame array keeps it from being
// turned into a loop.
volatile bool keepGoing = true;
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!keepGoing) return 0;
  return recurse(depth + 1) + frame[0];
}

TEST_F(ExceptionFilterTest, StackOverflowIsReportedFromTheSignalStack) {
  EXPECT_EXIT(
      {
        installExceptionFilter();
        ui_.answerReport(IDOK);
        VR_TRACE("Deep::dive");
        recurse(0);
      },
      ::testing::ExitedWithCode(1), "");
  const std::string text = log();
  EXPECT_NE(text.find("VRX=\"3001\" Location=\"0\" Windows=\"B\""), std::string::npos);
  EXPECT_NE(text.find("<step>Deep::dive</step>"), std::string::npos);
}

TEST_F(ExceptionFilterTest, OtherFatalEventsAreReportedAs3000) {
  EXPECT_EXIT(
      {
        installExceptionFilter();
        ui_.answerReport(IDOK);
        volatile double zero = 0.0;
        volatile double r = 1.0 / zero;
        (void)r;
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(log().find("VRX=\"3000\" Location=\"0\" Windows=\"8\""), std::string::npos);

  EXPECT_EXIT(
      {
        installExceptionFilter();
        ui_.answerReport(IDOK);
        raise(SIGILL);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(log().find("VRX=\"3000\" Location=\"0\" Windows=\"4\""), std::string::npos);

  EXPECT_EXIT(
      {
        installExceptionFilter();
        ui_.answerReport(IDOK);
        std::thread([] { throw std::runtime_error("boom & bust"); }).join();
      },
      ::testing::ExitedWithCode(1), "");
  const std::string text = log();
  EXPECT_NE(text.find("<Message>Uncaught exception: boom &amp; bust</Message>"), std::string::npos);
  EXPECT_EQ(countOf(text, "<Error Date"), 3u);
}

TEST_F(ExceptionFilterTest, EmergencyRecordIsCollectedIntoTheLogNextTime) {
  EXPECT_EXIT(
      {
        installExceptionFilter();
        setThreadName("Bee <2> 'x'\x81");
        VR_TRACE("A&B::run");
        writeEmergencyRecord(3001, 11);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  const std::string saved = readFile(crashRecordPath());
  ASSERT_EQ(saved.rfind("<Error Date=\"", 0), 0u) << saved;
  EXPECT_NE(saved.find("<ErrorNumber VRX=\"3001\" Location=\"0\" Windows=\"B\"/>"), std::string::npos);
  // Escaped with the log's own table.
  EXPECT_NE(saved.find("<ThreadName>" + xmlEscape("Bee <2> 'x'\x81") + "</ThreadName>"), std::string::npos);
  EXPECT_NE(saved.find("<ThreadName>Bee &lt;2&gt; &apos;x&apos;?</ThreadName>"), std::string::npos);
  EXPECT_NE(saved.find("<step>A&amp;B::run</step>"), std::string::npos);
  EXPECT_NE(saved.find("<User>VRCONV15</User>"), std::string::npos);

  ASSERT_TRUE(collectCrashRecord());
  EXPECT_FALSE(std::filesystem::exists(crashRecordPath()));
  EXPECT_NE(log().find(saved), std::string::npos);
  EXPECT_FALSE(transformLog().empty()) << readFile(data_.file("xsltproc.err"));
}

// The data folder is shared: what another user put at the record's name (a
// link to a file elsewhere, a pipe, a second name of a file elsewhere) is
// neither read into the log, nor written, nor waited on, and stays.
TEST_F(ExceptionFilterTest, WhatStandsAtTheRecordsNameIsNeitherFollowedNorWaitedOn) {
  TempDir outside;
  const std::string elsewhere = outside.file("theirs.xml");
  const std::string theirs = "<Error Date=\"2026-01-01\">not this program's</Error>\r\n";
  struct Case {
    const char* what;
    void (*plant)(const std::string& at, const std::string& to);
  };
  const Case cases[] = {
      {"a symbolic link", [](const std::string& at, const std::string& to) { ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0); }},
      {"a hard link", [](const std::string& at, const std::string& to) { ASSERT_EQ(::link(to.c_str(), at.c_str()), 0); }},
      {"a pipe", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(elsewhere, theirs);
    const std::string at = data_.file("vrcrash.xml");
    c.plant(at, elsewhere);
    EXPECT_EXIT(
        {
          ::alarm(10);  // a wait on the pipe ends the child as a failure
          installExceptionFilter();
          _exit(writeEmergencyRecord(3001, 11) ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(elsewhere), theirs);
    EXPECT_EQ(log().find("not this program's"), std::string::npos);
    struct stat st;
    EXPECT_EQ(::lstat(at.c_str(), &st), 0);
    std::filesystem::remove(at);
  }
}

}  // namespace
}  // namespace vr::test
