// Every way a report can end, what it shows and what it logs.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/vrerradvice.h"
#include "diag_fixture.h"
#include "platform/vrwinerr.h"

namespace vr::test {
namespace {

// Leaves a fixed frame and source on the calling thread before it reports, so tests can expect
// "DataFileObj::open" as the innermost step. The default source is a full path in lower case and
// is shown as VRFILE.CPP. The result is the chosen button; when the report ends the process, the
// call does not come back.
int reportFrom(int code, int16_t location, const char* text, const char* source = "C:\\src\\vrfile.cpp") {
  VR_TRACE("DataFileObj::open");
  setErrorSourceFile(source);
  return errorHandlerBase(code, location, text, true);
}

using ErrorHandlerTest = DiagTest;

TEST_F(ErrorHandlerTest, RetryAndIgnoreReturnAfterLoggingAndClearingTheSlot) {
  // This frame lies outside the one reportFrom adds, which gives the traceback two steps whose
  // order can be checked.
  TraceFrame outer("LastPage::OnWizardFinish");
  setLastErrorFileName("/data/ax1.dat");
  // Answers are scripted before the report that uses them, because errorHandlerBase asks the user
  // interface and returns what it gets within the same call.
  ui_.answerReport(IDRETRY);
  // The last error is set just ahead of the report. Its number 2 becomes the last part of
  // 1020-3-2, after the code and the location, and the Windows attribute in the log.
  setLastError(WIN_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reportFrom(1020, 3, "path:ax1.dat, flags:2"), IDRETRY);
  ui_.answerReport(IDIGNORE);
  EXPECT_EQ(reportFrom(1020, 4, ""), IDIGNORE);

  ASSERT_EQ(ui_.reports.size(), 2u);
  const ErrorReportInfo& r = ui_.reports[0];
  EXPECT_EQ(r.caption, "Version 15 Conversion Fatal Error");
  EXPECT_EQ(r.errorNumber, "1020-3-2");
  EXPECT_EQ(r.function, "DataFileObj::open");
  EXPECT_EQ(r.sourceFile, "VRFILE.CPP");
  EXPECT_EQ(r.fileName, "/data/ax1.dat");
  // The message is built in order: number, the error table's text, the source file, the file name,
  // and then the caller's text under its own heading, with CRLF between the parts.
  EXPECT_EQ(r.message,
            "Error 1020-3-2 Error Opening File has occurred in VRFILE.CPP.\r\nFilename: \"/data/ax1.dat\""
            "\r\n\r\nAdditional Information:\r\npath:ax1.dat, flags:2");
  // Steps run from the innermost frame outwards, and a line end follows the last one too.
  EXPECT_EQ(r.traceback, "DataFileObj::open\r\nLastPage::OnWizardFinish\r\n");
  // A report that returns lets the program carry on, so the nesting and both handler marks must be
  // back at zero; a report raised while another is in progress ends the process.
  EXPECT_EQ(threadDiag().nesting, 0);
  EXPECT_EQ(threadDiag().inErrorHandler, 0);
  EXPECT_EQ(errorHandlerActive.load(), 0);

  const std::string text = log();
  EXPECT_EQ(countOf(text, "<Error Date"), 2u);
  EXPECT_NE(text.find("<ErrorNumber VRX=\"1020\" Location=\"3\" Windows=\"2\"/>"), std::string::npos);
  EXPECT_NE(text.find("<FileName>/data/ax1.dat</FileName>\r\n<SourceFile>VRFILE.CPP</SourceFile>"),
            std::string::npos);
  EXPECT_NE(text.find("<TracebackPath>\r\n<step>DataFileObj::open</step>\r\n<step>LastPage::OnWizardFinish</step>"
                      "\r\n</TracebackPath>\r\n<FileHandler>None</FileHandler>\r\n</Error>\r\n"),
            std::string::npos);
  // 21 is the length of the expected tail: 10 bytes for "</Error>" with its line end and 11 for
  // "</ErrorLog>". The log therefore ends right after the closing tag.
  EXPECT_EQ(text.rfind("</Error>\r\n</ErrorLog>"), text.size() - 21);
  EXPECT_EQ(readRegistrySlot(0), "");  // appended, so no longer parked
  EXPECT_EQ(readRegistrySlot(1), "");
}

TEST_F(ErrorHandlerTest, WarningRowsAndRowsWithoutSourceOrFunction) {
  ui_.answerReport(IDIGNORE);
  // Calls the handler directly instead of through reportFrom, so this test adds no trace frame and
  // sets no source file. The number is just code and location, 2010-0, with no system error part.
  errorHandlerBase(2010, 0, "", true);  // flags 0x1A80: no source, no function, no system error
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].function, "N/A");
  EXPECT_EQ(ui_.reports[0].sourceFile, "N/A");
  EXPECT_EQ(ui_.reports[0].fileName, "N/A");
  // With no source and no file name, the " in ..." part and the Filename line drop out instead of
  // showing N/A inside the sentence.
  EXPECT_EQ(ui_.reports[0].message, "Error 2010-0 Program file corrupt has occurred.");
  EXPECT_EQ(ui_.reports[0].traceback, "* * * Not Available * * *");
}

TEST_F(ErrorHandlerTest, CloseEndsTheProcessWithCode1AfterLoggingAndClosingTheDatabase) {
  // The statement runs in a child process, so whatever it does to ui_ and the hooks is lost to
  // this one. The hook writes a file instead, and the checks below read that file, the log and the
  // registry slot.
  EXPECT_EXIT(
      {
        dbHooks().closeDatabase = [](bool quiet) { writeFile("dbclosed", quiet ? "quiet" : "loud"); };
        ui_.answerReport(IDOK);
        reportFrom(1130, 0, "write failed");
      },
      ::testing::ExitedWithCode(1), "");
  // The child wrote "dbclosed" by its bare name, so this also relies on the data folder being its
  // working directory.
  EXPECT_EQ(readFile(data_.file("dbclosed")), "quiet");
  EXPECT_NE(log().find("VRX=\"1130\""), std::string::npos);
  // An empty slot shows that the record was appended and its slot cleared before the process
  // ended, so the next start has nothing to collect.
  EXPECT_EQ(readRegistrySlot(0), "");
}

TEST_F(ErrorHandlerTest, DirectorTimeoutClosesTheDatabaseAndExitsWith2KeepingTheSlot) {
  // No answer is scripted here, as the outcome does not depend on a button. Exit code 2 tells this
  // ending apart from the 1 that follows a closed report.
  EXPECT_EXIT(
      {
        dbHooks().closeDatabase = [](bool quiet) { writeFile("dbclosed", quiet ? "quiet" : "loud"); };
        reportFrom(5220, 0, "");
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(readFile(data_.file("dbclosed")), "quiet");
  EXPECT_FALSE(logExists());
  // The record exists in the slot alone, where collectParkedErrors can pick it up later.
  EXPECT_NE(readRegistrySlot(0).find("VRX=\"5220\""), std::string::npos);
}

// Lives at namespace scope so that the hook, a lambda without captures, can reach it. The test
// sets it to zero before use.
int transactionsAborted = 0;

TEST_F(ErrorHandlerTest, AssertionsAreOnlyLogged) {
  // Pretends that a transaction is open, so an abort would have something to act on; the count of
  // 0 below then means that the assertion path left it alone.
  dbHooks().transactionOpen = [] { return true; };
  dbHooks().abortTransaction = [] { ++transactionsAborted; };
  transactionsAborted = 0;
  // 2013 has no row of its own in the error table, yet it must end like 2014. IDIGNORE comes back
  // although no answer was scripted, since no dialog or box is shown.
  for (int code : {2013, 2014, 2015}) {
    EXPECT_EQ(reportFrom(code, 1, "x > 0"), IDIGNORE) << code;
  }
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(transactionsAborted, 0);
  const std::string text = log();
  // Three codes give three records, so an assertion is not dropped for following another one.
  EXPECT_EQ(countOf(text, "<Error Date"), 3u);
  EXPECT_NE(text.find("VRX=\"2013\""), std::string::npos);
  EXPECT_NE(text.find("x &gt; 0"), std::string::npos);
}

TEST_F(ErrorHandlerTest, TooManyOpenFilesIsShownAndParkedButNotLogged) {
  ui_.answerReport(IDRETRY);
  // Error 4 means that the process has run out of file handles, and appending to the log would
  // need one more. The record therefore stays in its slot while the user still gets the dialog.
  setLastError(WIN_ERROR_TOO_MANY_OPEN_FILES);
  errno = 0;  // the C library's number plays no part
  EXPECT_EQ(reportFrom(1020, 0, ""), IDRETRY);
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber, "1020-0-4");
  EXPECT_FALSE(logExists());
  EXPECT_NE(readRegistrySlot(0).find("VRX=\"1020\""), std::string::npos);

  // The C library's "too many open files" (24) is not the Windows one (4).
  ui_.answerReport(IDRETRY);
  setLastError(WIN_ERROR_SUCCESS);
  errno = EMFILE;
  EXPECT_EQ(reportFrom(1020, 1, ""), IDRETRY);
  ASSERT_EQ(ui_.reports.size(), 2u);
  // The last part is 0, not 24, and the log exists this time: the decision to skip it follows the
  // Windows number.
  EXPECT_EQ(ui_.reports[1].errorNumber, "1020-1-0");
  EXPECT_TRUE(logExists());
}

// Every error number of one report is the Windows last error that the file
// layers set, never the C library's errno: the shown number, the message
// and the log's attribute agree.
TEST_F(ErrorHandlerTest, ReportShowsTheWindowsLastErrorNotErrno) {
  ui_.answerReport(IDIGNORE);
  setLastError(WIN_ERROR_ACCESS_DENIED);
  // The two numbers differ on purpose, 13 here against 5 above, so a mix-up would show in the
  // text.
  errno = EACCES;  // 13
  reportFrom(1020, 2, "");
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber, "1020-2-5");
  // Searching backwards from position 0 can match just at the start, so this checks the beginning
  // of the message.
  EXPECT_EQ(ui_.reports[0].message.rfind("Error 1020-2-5 ", 0), 0u) << ui_.reports[0].message;
  EXPECT_NE(log().find("<ErrorNumber VRX=\"1020\" Location=\"2\" Windows=\"5\"/>"), std::string::npos)
      << log();
}

TEST_F(ErrorHandlerTest, WithoutADataFolderIdTheReportIsParkedButNotLogged) {
  setDataFolderId("");
  ui_.answerReport(IDIGNORE);
  reportFrom(1100, 0, "");
  EXPECT_FALSE(logExists());
  // The folder id is one element of the key path. Without it two separators meet, yet the slot
  // under that path can still be written and read back.
  EXPECT_EQ(errorSlotKeyPath(), "Software\\VRX\\QETempDir\\\\Errors");
  EXPECT_NE(readRegistrySlot(0).find("VRX=\"1100\""), std::string::npos);
}

// The program's advice on a stop is part of what the user reads, of the
// logged record, and of what the program is told for its own log; a report
// it has nothing to say about is left as it was.
std::string g_advised;
TEST_F(ErrorHandlerTest, TheProgramsAdviceIsShownLoggedAndPassedOn) {
  g_advised.clear();
  // Stands in for the database engine. Its values reach the report in two places: 36 as the third
  // part of 2070-1-36-0 and, together with 28, in the uerr and sysiocod line.
  dbHooks().engineErrors = [](int16_t* uerr, int16_t* isam, int16_t* sysiocod) {
    *uerr = 36;
    *isam = 36;
    *sysiocod = 28;
    return true;
  };
  // Gets the error code, the engine error and sysiocod, and answers with an empty string when it
  // has no advice. The ampersand and angle brackets in the text make the escaping in the log
  // visible.
  reportAdviceHooks().advice = [](int code, int engineError, int sysiocod) {
    return code == 2070 && engineError == 36 && sysiocod == 28 ? std::string("The disk is full & <stopped>.")
                                                               : std::string();
  };
  reportAdviceHooks().advised = [](const std::string& message) { g_advised = message; };
  setLastError(0);
  ui_.answerReport(IDIGNORE);
  reportFrom(2070, 1, "", "VRCTFILE");
  ASSERT_EQ(ui_.reports.size(), 1u);
  // Written with bare line feeds, which is the form handed to the advised hook. The dialog gets
  // the same text after toCrLf, and the log gets the advice escaped.
  const std::string shown = "Error 2070-1-36-0 Transaction Processing Error has occurred in VRCTFILE.\n"
                            "uerr:36   sysiocod:28\n\nAdditional Information:\nThe disk is full & <stopped>.";
  EXPECT_EQ(ui_.reports[0].message, toCrLf(shown.c_str()));
  EXPECT_EQ(g_advised, shown);
  EXPECT_NE(log().find("<AdditionalInformation>\r\n<Message>The disk is full &amp; &lt;stopped&gt;.</Message>"),
            std::string::npos);

  // A text of the report's own comes first; no advice, nothing passed on.
  g_advised.clear();
  setLastError(0);
  ui_.answerReport(IDIGNORE);
  reportFrom(2070, 1, "commit", "VRCTFILE");
  // The caller's "commit" and the advice share one heading and are parted by a line end.
  EXPECT_NE(ui_.reports[1].message.find("Additional Information:\r\ncommit\r\nThe disk is full"), std::string::npos);
  // Cleared again because the report above set it; otherwise the check for an empty string below
  // would see the old text.
  g_advised.clear();
  ui_.answerReport(IDIGNORE);
  reportFrom(2005, 0, "other");
  EXPECT_EQ(ui_.reports[2].message.find("disk"), std::string::npos);
  EXPECT_TRUE(g_advised.empty());
  // The hooks are shared state, so default ones are put back to keep this advice out of reports
  // made by later tests.
  reportAdviceHooks() = ReportAdviceHooks();
}

TEST_F(ErrorHandlerTest, DuplicateKeyReadsAsEngineError2AtLocation0) {
  ui_.answerReport(IDIGNORE);
  setLastError(0);
  // The location passed in is 17, but the number reads 1340-0-2-0: code, location 0, engine error
  // 2, Windows error 0. No engine hook is set in this test, so the 2 does not come from there.
  reportFrom(1340, 17, "Duplicate Key");
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_EQ(ui_.reports[0].errorNumber, "1340-0-2-0");
  EXPECT_NE(ui_.reports[0].message.find("\r\nuerr:99999   sysiocod:99999"), std::string::npos);
  EXPECT_NE(log().find("<ErrorNumber VRX=\"1340\" Location=\"0\" Ctree=\"2\" Windows=\"0\"/>"), std::string::npos);
}

TEST_F(ErrorHandlerTest, TextIsShownAsIsAndEscapedEverywhereInTheLog) {
  setLastErrorFileName("/data/a&b<c>\"d\".dat");
  appState().currentUserId = "R&D<1>";
  ui_.answerReport(IDIGNORE);
  {
    // The inner block ends this frame right after the report. Its name holds quotes, an ampersand
    // and angle brackets, so the step element needs escaping as well.
    TraceFrame odd("Cfg::get<\"&\">");
    reportFrom(1120, 0, "Tom & Jerry <said> \"hi\"\x01");
  }
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].message.find("Tom & Jerry <said> \"hi\""), std::string::npos);
  EXPECT_EQ(ui_.reports[0].fileName, "/data/a&b<c>\"d\".dat");
  const std::string text = log();
  // XML 1.0 has no way to write the control character 0x01, not even as a reference, so it turns
  // into a question mark in the log.
  EXPECT_NE(text.find("<Message>Tom &amp; Jerry &lt;said&gt; &quot;hi&quot;?</Message>"), std::string::npos);
  EXPECT_NE(text.find("<FileName>/data/a&amp;b&lt;c&gt;&quot;d&quot;.dat</FileName>"), std::string::npos);
  EXPECT_NE(text.find("<User>R&amp;D&lt;1&gt;</User>"), std::string::npos);
  EXPECT_NE(text.find("<step>Cfg::get&lt;&quot;&amp;&quot;&gt;</step>"), std::string::npos);
  // Running the log through the stylesheet proves more than the text searches: a document that is
  // not well formed would not transform and would give an empty result.
  const std::string html = transformLog();
  ASSERT_FALSE(html.empty()) << readFile(data_.file("xsltproc.err"));
  EXPECT_NE(html.find("Tom &amp; Jerry &lt;said&gt;"), std::string::npos);
}

// Prints the style to stderr because a death test can match the child's stderr, whereas the list
// of boxes kept by ScriptedUi is lost with the child. The answer still comes from the script.
class BoxLoggingUi : public ScriptedUi {
 public:
  int messageBox(const MessageBoxRequest& r) override {
    std::fprintf(stderr, "box style %u\n", r.style);
    return ScriptedUi::messageBox(r);
  }
};

TEST_F(ErrorHandlerTest, ShutDownFormOffersAbortRetryIgnore) {
  // Creating the object is enough to make it the user interface in use; the answers below are
  // scripted on it and not on ui_.
  BoxLoggingUi boxes;
  // Marks the program as shutting down, which turns the report dialog into a plain message box.
  appState().exitInstanceStarted = 1;
  boxes.answerBox(IDRETRY);
  EXPECT_EQ(reportFrom(1130, 0, "a\nb"), IDRETRY);
  boxes.answerBox(IDIGNORE);
  EXPECT_EQ(reportFrom(1130, 0, ""), IDIGNORE);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  // 0x32 is the warning icon, 0x30, plus the Abort, Retry and Ignore buttons, 0x02. In decimal it
  // is the 50 that the child prints below.
  EXPECT_EQ(boxes.boxes[0].style, 0x32u);
  EXPECT_EQ(boxes.boxes[0].caption, "Version 15 Conversion Fatal Error");
  EXPECT_EQ(boxes.boxes[0].text.find("Error 1130-0-"), 0u);
  // The message part has its line ends turned into CRLF, while the separators around the traceback
  // heading are bare line feeds. The search needs exactly this mix.
  EXPECT_NE(boxes.boxes[0].text.find("\r\n\r\nAdditional Information:\r\na\r\nb\n\nTraceback path:\n"
                                     "DataFileObj::open\r\n"),
            std::string::npos);
  EXPECT_TRUE(boxes.reports.empty());
  EXPECT_EQ(countOf(log(), "<Error Date"), 2u);
  // Abort gets a child process of its own because it ends the program, here with code 1, where
  // Retry and Ignore returned.
  EXPECT_EXIT(
      {
        boxes.answerBox(IDABORT);
        reportFrom(1130, 0, "");
      },
      ::testing::ExitedWithCode(1), "box style 50");
}

// Follows a nested lock: with a count of 3, two calls merely count down and the third removes the
// lock from the registry. The registry holds a bare pointer to it, so the object must outlive its
// entry.
class FakeLock : public LockHolder {
 public:
  explicit FakeLock(std::string name) : name_(std::move(name)) {}
  int vrUnlockFile() override {
    LockRegistry& reg = lockRegistry();
    // As long as the count stays above zero the lock is still held, so heldLocks and the global
    // count are left as they are.
    if (--reg.lockCounts[name_] > 0) return 1;
    reg.lockCounts.erase(name_);
    // Removes its own entry while the caller may be walking heldLocks, so a release loop has to
    // cope with the map shrinking under it.
    reg.heldLocks.erase(name_);
    --reg.globalLockCount;
    ++unlocked;
    return 1;
  }
  // Counts real releases rather than calls, so a lock taken three times still ends at 1.
  int unlocked = 0;

 private:
  std::string name_;
};

TEST_F(ErrorHandlerTest, ReleaseGlobalLocksUnlocksWhateverTheNesting) {
  FakeLock a("vrxlock.dat"), b("xblock.dat");
  LockRegistry& reg = lockRegistry();
  reg.lockCounts = {{"vrxlock.dat", 3}, {"xblock.dat", 1}};
  reg.heldLocks = {{"vrxlock.dat", &a}, {"xblock.dat", &b}};
  // The global count is per lock and not per level of nesting: 2 here, although the nested counts
  // add up to 4.
  reg.globalLockCount = 2;
  // Has to call the first lock three times and the second once, going on until each one has left
  // the registry.
  releaseGlobalLocks();
  EXPECT_EQ(a.unlocked, 1);
  EXPECT_EQ(b.unlocked, 1);
  EXPECT_TRUE(reg.heldLocks.empty());
  EXPECT_TRUE(reg.lockCounts.empty());
  EXPECT_EQ(reg.globalLockCount, 0);
}

TEST_F(ErrorHandlerTest, ShutDownAfterAbortingAndReleasingOffersOnlyOk) {
  // The child holds a nested lock and an open transaction while the program shuts down. Style 16
  // is the error icon with OK alone, unlike the 50 above, and the line end in the pattern keeps 16
  // from matching a longer number.
  EXPECT_EXIT(
      {
        BoxLoggingUi boxes;
        static FakeLock lock("vrxlock.dat");
        lockRegistry().lockCounts["vrxlock.dat"] = 2;
        lockRegistry().heldLocks["vrxlock.dat"] = &lock;
        lockRegistry().globalLockCount = 1;
        dbHooks().transactionOpen = [] { return true; };
        dbHooks().abortTransaction = [] { writeFile("aborted", "1"); };
        appState().exitInstanceStarted = 1;
        boxes.answerBox(IDOK);
        reportFrom(1360, 0, "");
      },
      ::testing::ExitedWithCode(1), "box style 16\n");
  // Written by the child's abort hook, the one sign of the abort that outlives the child.
  EXPECT_TRUE(std::filesystem::exists(data_.file("aborted")));
  EXPECT_NE(log().find("VRX=\"1360\""), std::string::npos);
}

// Prints the flags the dialog was given and answers Ignore whatever the script says, to show that
// the handler does not rely on the dialog to hold back a button.
class FlagLoggingUi : public ScriptedUi {
 public:
  int errorReport(const ErrorReportInfo& r) override {
    std::fprintf(stderr, "report flags 0x%X\n", r.flags);
    ScriptedUi::errorReport(r);
    return IDIGNORE;  // as if the dialog still offered Ignore
  }
};

TEST_F(ErrorHandlerTest, RetryAndIgnoreAreWithdrawnOnceLocksWereReleased) {
  // The table gives 2016 the flags 0x5400, but the dialog sees 0x5000: bit 0x400 is gone once the
  // locks are released. The Ignore that comes back must then end the process, not let it run on
  // without its locks.
  EXPECT_EXIT(
      {
        FlagLoggingUi flags;
        flags.answerReport(IDIGNORE);
        static FakeLock lock("xblock.dat");
        lockRegistry().lockCounts["xblock.dat"] = 1;
        lockRegistry().heldLocks["xblock.dat"] = &lock;
        lockRegistry().globalLockCount = 1;
        reportFrom(2016, 0, "");
      },
      ::testing::ExitedWithCode(1), "report flags 0x5000\n");
  EXPECT_NE(log().find("VRX=\"2016\""), std::string::npos);
}

class RecursingUi : public ScriptedUi {
 public:
  // Raises a second report while the first is still on screen. The handler ends the process inside
  // that call, so the return is not reached.
  int errorReport(const ErrorReportInfo& r) override {
    ScriptedUi::errorReport(r);
    return reportFrom(1100, 0, "inner");
  }
};

TEST_F(ErrorHandlerTest, AReportFromInsideAReportEndsTheProcessUnlogged) {
  EXPECT_EXIT(
      {
        RecursingUi recursing;
        recursing.answerReport(IDIGNORE);
        recursing.answerBox(IDOK);
        reportFrom(1120, 0, "outer");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(logExists());
  // The outer report was parked before its dialog opened, so it survives even though the process
  // ended inside that dialog. The log is written after the dialog, which is why there is none.
  EXPECT_NE(readRegistrySlot(0).find("VRX=\"1120\""), std::string::npos);
}

// The worker's dialog stays open until the main thread, waiting for the
// error mutex, has pumped messages a few times.
class BlockingUi : public ScriptedUi {
 public:
  int errorReport(const ErrorReportInfo& r) override {
    // Just the worker waits here. If the main thread did too, it would wait for messages that it
    // has to pump itself.
    if (std::this_thread::get_id() != appState().mainThreadId) {
      {
        // The flag is set under the mutex and before the notify, so the test's wait cannot miss
        // it.
        std::lock_guard l(m);
        workerInside = true;
      }
      cv.notify_all();
      // Bounded: a main thread that never pumps fails the test below.
      std::unique_lock l(m);
      // The wait gives up the mutex while it sleeps, which lets pumpMessages take it and count.
      // The lock ends with this block, before ScriptedUi is called.
      cv.wait_for(l, std::chrono::seconds(10), [&] { return pumped >= 3; });
    }
    return ScriptedUi::errorReport(r);
  }
  // Runs on the main thread while that thread waits for its turn to report; the third call lets
  // the worker's dialog finish.
  void pumpMessages() override {
    ScriptedUi::pumpMessages();
    std::lock_guard l(m);
    ++pumped;
    cv.notify_all();
  }
  // Guards workerInside and pumped. One condition variable serves both directions, hence the
  // predicates on the waits.
  std::mutex m;
  std::condition_variable cv;
  bool workerInside = false;
  int pumped = 0;
};

TEST_F(ErrorHandlerTest, WorkerReportWhileTheMainThreadReportsIsSerialised) {
  BlockingUi blocking;
  // Answers are taken in the order the dialogs finish: Ignore goes to the worker and Retry to the
  // main thread.
  blocking.answerReport(IDIGNORE);
  blocking.answerReport(IDRETRY);
  std::thread worker([] {
    setThreadName("Bee 1");
    VR_TRACE("VrWorkerBee::run");
    setErrorSourceFile("vrworkerbee");
    errorHandlerBase(1150, 1, "worker", true);
  });
  bool inside = false;
  {
    std::unique_lock l(blocking.m);
    // Waiting until the worker is inside its dialog fixes the order. Without it the main thread
    // could report first and take the wrong answer.
    inside = blocking.cv.wait_for(l, std::chrono::seconds(10), [&] { return blocking.workerInside; });
  }
  if (!inside) {
    // The join must come before FAIL, which returns from the test: destroying a thread that is
    // still joinable ends the whole program.
    worker.join();  // its own waits are bounded
    FAIL() << "the worker's report never reached the user interface";
  }
  // Called while the worker's dialog is open, so it blocks on the error mutex and pumps messages
  // until that report is done.
  EXPECT_EQ(reportFrom(1160, 2, "main"), IDRETRY);
  worker.join();
  EXPECT_GE(blocking.pumped, 3);
  const std::string text = log();
  const size_t first = text.find("VRX=\"1150\"");
  const size_t second = text.find("VRX=\"1160\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(text.find("<ThreadName>Bee 1</ThreadName>"), std::string::npos);
}

TEST_F(ErrorHandlerTest, LockTimeoutNamesTheHolderAndTheActiveTasks) {
  // Asked for the holder of the file named by the last error file name. The expectation inside
  // checks that this path, and no other, is passed on.
  errorHandlerHooks().lockInfo = [](const std::string& path, LockHolderInfo* info, std::string*) {
    EXPECT_EQ(path, "/data/xblock.dat");
    info->userId = "JD&M";
    info->userNumber = 7;
    info->lockTime = "01-02-2026 10:11:12";
    info->tracebackPath = "A -> B<C>";
    return 1;
  };
  errorHandlerHooks().taskTable = [](bool filtered, std::vector<ActiveTask>* rows) {
    EXPECT_TRUE(filtered);
    // The fields come out as system, login number, user, text and command: 3 and 12 are found
    // again in LoginNumber and Cmd below.
    rows->push_back({1, 3, "JD&M", "Billing <run>", 12});
    rows->push_back({20, 4, "VRCONV15", "", 1});
    return true;
  };
  setLastErrorFileName("/data/xblock.dat");
  ui_.answerReport(IDRETRY);
  reportFrom(1070, 0, "");
  ASSERT_EQ(ui_.reports.size(), 1u);
  EXPECT_NE(ui_.reports[0].message.find("\r\n\r\nLock held by:\r\nUser: \"JD&M\"      Login Number: 7      "
                                        "Locked at: 01-02-2026 10:11:12\r\nLock Traceback Path: A -> B<C>"),
            std::string::npos);
  const std::string text = log();
  // The user is padded to 10 characters and the login number to 5. Padding comes before escaping:
  // JD&M gets six blanks, though its escaped form is already eight characters long.
  EXPECT_NE(text.find("<AdditionalInformation>\r\n\r\n<LockInformation User=\"JD&amp;M      \" "
                      "LoginNumber=\"7    \" LockTime=\"01-02-2026 10:11:12\" />\r\n"
                      "<LockTraceback>A -&gt; B&lt;C&gt;</LockTraceback>\r\n</AdditionalInformation>"),
            std::string::npos);
  EXPECT_NE(text.find("<ActiveTasks>\r\n<task System=\"Unknown\" User=\"JD&amp;M      \" LoginNumber=\"3    \" "
                      "Cmd=\"12   \">Billing &lt;run&gt;</task>\r\n"),
            std::string::npos);
  EXPECT_NE(text.find(">Unknown System Menu</task>"), std::string::npos);
  EXPECT_FALSE(transformLog().empty()) << readFile(data_.file("xsltproc.err"));
}

TEST_F(ErrorHandlerTest, ReportFromUntracedThreadCarriesProcessFacts) {
  ui_.answerReport(IDIGNORE);
  ui_.answerReport(IDIGNORE);
  // This thread has no trace frame, and for such a report the log also records process facts.
  // Joining it before the next report fixes the order of the two records.
  std::thread bare([] { errorHandlerBase(1100, 0, "bare", true); });
  bare.join();
  reportFrom(1100, 1, "traced");
  const std::string text = log();
  const size_t traced = text.find("VRX=\"1100\" Location=\"1\"");
  ASSERT_NE(traced, std::string::npos);
  const size_t facts = text.find("<InitInstanceDone>0</InitInstanceDone>");
  ASSERT_NE(facts, std::string::npos);
  EXPECT_LT(facts, traced);
  // One match over two records, so the traced report does not carry the facts.
  EXPECT_EQ(countOf(text, "<ExitInstanceStarted>"), 1u);
  EXPECT_NE(text.find("<Message>bare</Message>\r\n\n<InitInstanceDone>"), std::string::npos);
  EXPECT_FALSE(transformLog().empty()) << readFile(data_.file("xsltproc.err"));
}

TEST(ErrorHelpersTest, TaskStringAndLineEnds) {
  // This test has no fixture, so it sets the product id itself. fmtTaskStr takes it from the
  // shared state, where 20 is shown as CV.
  appState().currentProductId = 20;
  EXPECT_EQ(fmtTaskStr(12, "Convert data"), ", Task ID: 12 (\"Convert data\" in CV)");
  // A carriage return goes before each line feed without a look at what precedes it, so text that
  // already has CRLF gets a second one. It should be given bare line feeds, and once.
  EXPECT_EQ(toCrLf("a\nb\r\nc\n"), "a\r\nb\r\r\nc\r\n");
  EXPECT_EQ(toCrLf(""), "");
}

}  // namespace
}  // namespace vr::test
