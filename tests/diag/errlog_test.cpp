// The error log file, its registry slots and its stylesheet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diag_fixture.h"
#include "support/faultio.h"

namespace vr::test {
namespace {

// The start of a fresh log: the two header lines and the opening tag, 114 bytes in all. The size
// limits tested below count these bytes too.
const std::string kHead = std::string(kErrorLogHeader) + "<ErrorLog>\r\n";

// Builds the smallest text the log code treats as a record; the number in the user name tells
// records apart. A size too small to hold the frame is ignored.
std::string record(int n, size_t size = 0) {
  std::string r = "<Error Date=\"2026-01-01\" Time=\"00:00:00\" Sent=\"N\">\r\n<User>U" + std::to_string(n) + "</User>\r\n";
  // The 10 is the length of the closing tag with its line end. For record(2, 200) the opening part
  // is 69 bytes, so 121 filler bytes bring the total to exactly 200.
  if (size > r.size() + 10) r += std::string(size - r.size() - 10, 'x');
  return r + "</Error>\r\n";
}

using ErrorLogTest = DiagTest;

TEST_F(ErrorLogTest, MissingLogIsCreatedWithHeaderAndNoFinalLineEnd) {
  ASSERT_TRUE(appendErrorLog(record(1)));
  EXPECT_EQ(log(), kHead + record(1) + "</ErrorLog>");
  ASSERT_TRUE(appendErrorLog(record(2)));
  // The second append writes over the old closing tag and puts a new one after its record, so the
  // file is a complete document after each call.
  EXPECT_EQ(log(), kHead + record(1) + record(2) + "</ErrorLog>");
  // The declared encoding matters, because bytes such as 0xE9 are stored unchanged and a reader
  // has to take them as Windows-1252.
  EXPECT_EQ(kErrorLogHeader, std::string("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
                                         "<?xml-stylesheet type=\"text/xsl\" href=\"vrerror.xsl\"?>\r\n"));
}

// On a full disk the append fails (the report stays parked) and the log is
// never left empty or cut: one begun by it is removed again, a record that
// does not fit leaves the log as it was.
TEST_F(ErrorLogTest, AFullDiskLeavesNoEmptyOrCutLog) {
  // With no room the first write fails. With 40 bytes it stops inside the first header line, which
  // is 45 characters long, so a partly written new file is covered as well.
  for (const int64_t room : {int64_t{0}, int64_t{40}}) {
    SCOPED_TRACE(room);
    faultio::Plan plan;
    plan.under = data_.str();
    plan.failAfterBytes = room;
    faultio::arm(plan);
    EXPECT_FALSE(appendErrorLog(record(1)));
    // The fault is lifted before the checks and the later appends, which need working files under
    // the same folder.
    faultio::disarm();
    EXPECT_FALSE(logExists());
  }
  ASSERT_TRUE(appendErrorLog(record(1)));
  const std::string before = log();
  // 30 bytes is less than the 200-byte record, so the write breaks off in the middle of it.
  for (const int64_t room : {int64_t{0}, int64_t{30}}) {
    SCOPED_TRACE(room);
    faultio::Plan plan;
    plan.under = data_.str();
    plan.failAfterBytes = room;
    faultio::arm(plan);
    EXPECT_FALSE(appendErrorLog(record(2, 200)));
    faultio::disarm();
    // The closing tag has to be back as well, not merely the earlier record, or the file would no
    // longer be a complete document.
    EXPECT_EQ(log(), before);
  }
}

TEST_F(ErrorLogTest, ExistingLogIsFoundWhateverTheCaseOfItsName) {
  const std::string upper = data_.file("VRERROR.XML");
  // The file also ends with a line end after the closing tag, as an existing log may. The append
  // has to find the tag in front of it.
  writeFile(upper, kHead + record(1) + "</ErrorLog>\r\n");
  ASSERT_TRUE(appendErrorLog(record(2)));
  // No second file under the usual spelling may appear beside the one found.
  EXPECT_FALSE(logExists());
  EXPECT_EQ(readFile(upper), kHead + record(1) + record(2) + "</ErrorLog>");
}

TEST_F(ErrorLogTest, ShortLogIsReplacedAndA150ByteLogIsKept) {
  // 149 bytes is one short of the limit, so the content is thrown away and a new log begun.
  writeFile(logPath(), std::string(149, 'z'));
  ASSERT_TRUE(appendErrorLog(record(1)));
  EXPECT_EQ(log(), kHead + record(1) + "</ErrorLog>");

  std::string exact = kHead + "</ErrorLog>\r\n";
  // Head and closing tag make 127 bytes, so 23 blanks go in between to reach exactly 150, the
  // smallest size that is kept.
  exact.insert(kHead.size(), std::string(150 - exact.size(), ' '));
  ASSERT_EQ(exact.size(), 150u);
  writeFile(logPath(), exact);
  ASSERT_TRUE(appendErrorLog(record(2)));
  // 13 is the closing tag with its line end, which the new record replaces; the blanks stay.
  EXPECT_EQ(log(), exact.substr(0, exact.size() - 13) + record(2) + "</ErrorLog>");
}

TEST_F(ErrorLogTest, OversizedLogKeepsTheRecordsOfItsLast500000Bytes) {
  std::string big = kHead;
  std::vector<size_t> starts;
  // Each record is 1000 bytes, so the loop stops at 2500 records and 2,500,114 bytes, just past
  // the size at which the log is cut back.
  for (int n = 0; big.size() <= 2500001; ++n) {
    starts.push_back(big.size());
    big += record(n, 1000);
  }
  big += "</ErrorLog>\r\n";
  writeFile(logPath(), big);
  size_t firstKept = 0;
  while (starts[firstKept] < big.size() - 500000) ++firstKept;
  ASSERT_TRUE(appendErrorLog(record(-1)));
  const std::string expected = kHead + big.substr(starts[firstKept], big.size() - 13 - starts[firstKept]) +
                               record(-1) + "</ErrorLog>";
  // Sizes are compared first, and the contents with a plain truth check, so a failure does not
  // print megabytes of text.
  EXPECT_EQ(log().size(), expected.size());
  EXPECT_TRUE(log() == expected);
}

TEST_F(ErrorLogTest, OversizedLogWithoutARecordStartIsLeftUntouched) {
  // The one record start lies at the front, outside the last 500,000 bytes. There is no clean
  // place to cut, so the append must fail and not leave half a record.
  std::string big = kHead + record(0) + std::string(2600000, 'y') + "</ErrorLog>\r\n";
  writeFile(logPath(), big);
  EXPECT_FALSE(appendErrorLog(record(1)));
  EXPECT_TRUE(log() == big);
}

TEST_F(ErrorLogTest, AnotherWriterHoldingTheLogMakesTheAppendFail) {
  ASSERT_TRUE(appendErrorLog(record(1)));
  const int fd = open(logPath().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Zeroed because a length of 0 means up to the end of the file, and because this kind of lock
  // requires the process id field to be 0.
  struct flock lk{};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  // The lock belongs to this open file and not to the process, so it conflicts with the append
  // even though both run in the same process. An ordinary fcntl lock would not.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
  EXPECT_FALSE(appendErrorLog(record(2)));
  // Closing the descriptor drops the lock, after which the next append succeeds. The refused
  // record 2 is not made up for later.
  close(fd);
  EXPECT_TRUE(appendErrorLog(record(3)));
  EXPECT_EQ(log(), kHead + record(1) + record(3) + "</ErrorLog>");
}

TEST_F(ErrorLogTest, SlotsFillInOrderAndNeverOverwriteAParkedReport) {
  EXPECT_EQ(writeErrorRegistrySlot("r0"), 0);
  EXPECT_EQ(writeErrorRegistrySlot("r1"), 1);
  EXPECT_EQ(writeErrorRegistrySlot("r2"), 2);
  // There are three slots, 0 to 2. With no free one, -1 is returned and the parked reports stay as
  // they are.
  EXPECT_EQ(writeErrorRegistrySlot("r3"), -1);  // the ring is full
  clearRegistryEntry(0);
  // The lowest free slot is taken, so a cleared slot 0 is used again while 1 and 2 are still full.
  EXPECT_EQ(writeErrorRegistrySlot("r4"), 0);
  clearRegistryEntry(0);
  clearRegistryEntry(1);
  // -1 is what a full ring returns, so clearing it has to be harmless for a caller that passes the
  // result straight on.
  clearRegistryEntry(-1);
  EXPECT_EQ(writeErrorRegistrySlot("r5"), 0);
  EXPECT_EQ(writeErrorRegistrySlot("r6"), 1);
  EXPECT_EQ(readRegistrySlot(0), "r5");
  EXPECT_EQ(readRegistrySlot(1), "r6");
  EXPECT_EQ(readRegistrySlot(2), "r2");
  EXPECT_EQ(errorSlotKeyPath(), "Software\\VRX\\QETempDir\\0A1B2\\Errors");
}

// Reports parked by a process that could not write the log reach it at the
// next start, oldest slot first; a log that cannot take them leaves them
// parked; no data-folder id, nothing is touched.
TEST_F(ErrorLogTest, ParkedReportsAreCollectedIntoTheLog) {
  ASSERT_EQ(writeErrorRegistrySlot(record(1)), 0);
  ASSERT_EQ(writeErrorRegistrySlot(record(2)), 1);
  clearRegistryEntry(0);
  // Puts the newest record into the lowest slot, which shows below that the order in the log
  // follows slot numbers: record 3 comes before record 2.
  ASSERT_EQ(writeErrorRegistrySlot(record(3)), 0);

  setDataFolderId("");
  EXPECT_EQ(collectParkedErrors(), 0);
  EXPECT_FALSE(logExists());
  // The id is part of the key path, so the parked records can be reached again once it is back.
  setDataFolderId("0A1B2");

  // Creates the log empty in order to lock it. After the close it is still below the 150-byte
  // limit, so the later collection starts it afresh with a full header.
  const int fd = open(logPath().c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  struct flock lk{};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
  EXPECT_EQ(collectParkedErrors(), 0);  // another writer holds the log
  close(fd);
  EXPECT_EQ(readRegistrySlot(0), record(3));
  EXPECT_EQ(readRegistrySlot(1), record(2));

  // The result is the number of records moved. A slot is emptied once its record is in the log, so
  // a second call finds nothing.
  EXPECT_EQ(collectParkedErrors(), 2);
  EXPECT_EQ(log(), kHead + record(3) + record(2) + "</ErrorLog>");
  EXPECT_EQ(readRegistrySlot(0), "");
  EXPECT_EQ(readRegistrySlot(1), "");
  EXPECT_EQ(collectParkedErrors(), 0);
}

TEST_F(ErrorLogTest, EscapingCoversEveryCharacterThatBreaksTheDocument) {
  EXPECT_EQ(xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Tab, carriage return and line feed pass. The control characters 0x01 and 0x1F, and 0x81 and
  // 0x9D, which Windows-1252 leaves undefined, become question marks, while 0xE9 stays. The length
  // of 12 covers the whole literal.
  EXPECT_EQ(xmlEscape(std::string("t\tr\rn\nx\x01\x1f\x81\x9d\xe9", 12)), "t\tr\rn\nx????\xe9");
}

TEST_F(ErrorLogTest, StylesheetShowsTheColumnsNewestFirst) {
  const std::string older =
      "<Error Date=\"2026-03-01\" Time=\"09:00:00\" Sent=\"N\">\r\n<System ReleaseDate=\"12/01/2026\" "
      "VersionNumber=\"15.1.5\">CV</System>\r\n<User>VRCONV15</User>\r\n<ComputerName>\\\\WS1</ComputerName>\r\n"
      "<InitialWorkingDirectory>/data/</InitialWorkingDirectory>\r\n<CurrentWorkingDirectory>/data/"
      "</CurrentWorkingDirectory>\r\n<ErrorNumber VRX=\"1020\" Location=\"3\" Windows=\"2\"/>\r\n"
      "<FileName>/data/ax1.dat</FileName>\r\n<SourceFile>VRFILE</SourceFile>\r\n<Message>\r\n<Text>Error 1020-3-2 "
      "Error Opening File has occurred in VRFILE.</Text>\r\n</Message>\r\n<TracebackPath>\r\n<step>Inner</step>\r\n"
      "<step>Outer</step>\r\n</TracebackPath>\r\n<FileHandler>None</FileHandler>\r\n</Error>\r\n";
  // Differs from the older record where the stylesheet has a choice to make: an engine error, a
  // thread name, a server name, and a current directory unlike the initial one.
  const std::string newer =
      "<Error Date=\"2026-03-02\" Time=\"08:00:00\" Sent=\"N\">\r\n<System ReleaseDate=\"x\" VersionNumber=\"y\">CV"
      "</System>\r\n<User>VRCONV15</User>\r\n<ComputerName></ComputerName>\r\n<InitialWorkingDirectory>/data/"
      "</InitialWorkingDirectory>\r\n<CurrentWorkingDirectory>/tmp/</CurrentWorkingDirectory>\r\n"
      "<ErrorNumber VRX=\"1340\" Location=\"0\" Ctree=\"2\" Windows=\"0\"/>\r\n<FileName>N/A</FileName>\r\n"
      "<SourceFile>VRCTFILE</SourceFile>\r\n<ThreadName>Bee 1</ThreadName><Message>\r\n<Text>Caf\xe9 "
      "failed</Text>\r\n<uerr>0</uerr>\r\n<sysiocod>5</sysiocod>\r\n</Message>\r\n<TracebackPath>\r\n</TracebackPath>\r\n"
      "<FileHandler>ct827Sng.so</FileHandler>\r\n<ServerName>FS1</ServerName>\r\n</Error>\r\n";
  // Appended oldest first, so the reversed order in the page must come from the stylesheet.
  ASSERT_TRUE(appendErrorLog(older));
  ASSERT_TRUE(appendErrorLog(newer));
  const std::string html = transformLog();
  ASSERT_FALSE(html.empty()) << readFile(data_.file("xsltproc.err"));
  EXPECT_NE(html.find("<title>VRX Error Log Report</title>"), std::string::npos);
  // The engine error is a part of its own when the record has one, giving four parts here and
  // three for the older record.
  const size_t first = html.find("1340 - 0 - 2 - 0");
  const size_t second = html.find("1020 - 3 - 2");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);  // newest first
  for (const char* label : {"System", "Date", "Time", "User", "Computer Name", "Server Name", "File Name",
                            "Source File", "Thread Name", "File Handler", "Release Date", "Version",
                            "Error Message", "uerr and sysiocod", "Traceback Path"}) {
    // The bracket in front makes the label fill the start of its cell, so "Date" is not satisfied
    // by "Release Date".
    EXPECT_NE(html.find(std::string(">") + label + "</td>"), std::string::npos) << label;
  }
  // Working directories only for the record where they differ.
  EXPECT_EQ(countOf(html, ">Current Working Directory</td>"), 1u);
  EXPECT_NE(html.find("<li>Inner</li>"), std::string::npos);
  // The Windows-1252 byte is read as such.
  EXPECT_TRUE(html.find("Caf\xe9") != std::string::npos || html.find("Caf&eacute;") != std::string::npos ||
              html.find("Caf&#233;") != std::string::npos);
}

}  // namespace
}  // namespace vr::test
