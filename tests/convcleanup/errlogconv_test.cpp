/*
 * Feeds text error logs to ErrorLogConverter and checks the XML records that come out. Small
 * hand-written texts go through convertText() and are compared in memory, while the tests of the
 * file on disk call convert() and read vrerror.xml back. Some of these also run appendErrorLog()
 * before or after the conversion, because the reporter and the converter write to the same
 * document and must leave one well-formed root between them. Rendering with xsltproc serves as an
 * independent check that the result is XML the program's stylesheet accepts. Each test starts in
 * an empty data folder that is also the working folder, so the bare file names resolve there.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "convcleanup_fixture.h"
#include "conversion/vrerrlogconv.h"
#include "core/vrerrlog.h"
#include "core/vrxmlesc.h"
#include "support/testpaths.h"
#include "support/v14/v14data.h"

namespace vr::test {
namespace {

// Helpers for converting a text and judging the result. They rely on the base fixture having made
// the data folder current: the converter is given relative names, while put() and at() build full
// paths to the same files.
class ErrorLogConvTest : public ConvFolderTest {
 protected:
  // The converted document of text (written as "vrerror.log").
  std::string convertOf(const std::string& text) {
    // Written in binary, so the \r\n line ends and any missing final line feed reach the converter
    // exactly as the test spelled them.
    put("vrerror.log", text);
    ErrorLogConverter conv("vrerror.log", "vrerror.xml");
    // A failed open is recorded without ending the helper, so the comparison in the calling test
    // still runs and shows what came back.
    EXPECT_TRUE(conv.ok()) << conv.error();
    return conv.convertText();
  }
  // Counts occurrences by restarting one character after each hit, so overlapping matches would
  // count too; the tags searched for here cannot overlap themselves. An empty what would count
  // every position.
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // True when xsltproc renders the log with the program's stylesheet.
  bool rendersWithStylesheet() {
    // The paths are put between single quotes for the shell, which copes with blanks but not with
    // a quote inside a path. The output and error files go beside the data folder, not into it, so
    // they never mix with the files under test.
    const std::string xsl = std::string(vrTestSourceDir()) + "/resources/vrerror.xsl";
    const std::string cmd = "timeout 20 xsltproc --nonet '" + xsl + "' '" + at("vrerror.xml").string() +
                            "' > '" + (dir_.path() / "out.html").string() + "' 2> '" +
                            (dir_.path() / "xslt.err").string() + "'";
    // The time limit keeps a hanging xsltproc from stalling the run, and --nonet keeps it off the
    // network. A missing program, a timeout or a parse error each give a nonzero status.
    const int rc = std::system(cmd.c_str());
    // Complaints on the error stream fail the test even when the exit status is 0, so warnings are
    // caught as well.
    EXPECT_EQ(readFile(dir_.path() / "xslt.err"), "");
    return rc == 0;
  }
};

// An entry with each kind of line the full-record test expects: quoted and unquoted values, a
// four-part error number, the multi-line blocks each closed by a blank line, and a second task
// that lacks its login number, command and text.
const char kEntry[] =
    "System: VL Date: 03/15/2004 Time: 10:11:12 User: \"TIM\"\r\n"
    "File Handler: \"c-tree\" Server Name = FAIRCOM\r\n"
    "Initial working directory: F:\\VRX\\DATA\r\n"
    "Current working directory: F:\\VRX\\DATA\r\n"
    "Release Date: 01/10/2004\r\n"
    "Version: 14.0.2\r\n"
    "Error Number: 1340-12-2-5\r\n"
    "File Name: VLCLIENT.DAT\r\n"
    "Source File: VRCTFILE\r\n"
    "\r\n"
    "Error Message:\r\n"
    "Error Adding Records\r\n"
    "uerr:2 sysiocod:0\r\n"
    "\r\n"
    "Additional Information:\r\n"
    "Duplicate key & more\r\n"
    "\r\n"
    "Lock held by:\r\n"
    "User: \"ANN\" Login Number: 3 Locked at: 03/15/2004 10:00:00\r\n"
    "Traceback: main > open\r\n"
    "\r\n"
    "Traceback Path:\r\n"
    "main\r\n"
    "VLClient::add\r\n"
    "\r\n"
    "Active Tasks:\r\n"
    "System: VL User: \"TIM\" Login Number: 1 Cmd: 7 Task: Client entry\r\n"
    "System: XB User: ANN\r\n"
    "\r\n"
    "==========================\r\n";

TEST_F(ErrorLogConvTest, AWholeEntryBecomesOneRecord) {
  // Values to follow through: 03/15/2004 becomes 2004-03/15, since only the year moves to the
  // front and the slash stays. 1340-12-2-5 splits into VRX, Location, Ctree and Windows. The uerr
  // line leaves the message text and becomes two elements, and the task without numbers keeps
  // empty attributes.
  const std::string xml = convertOf(kEntry);
  EXPECT_EQ(xml.substr(0, std::string(kErrorLogHeader).size()), kErrorLogHeader);
  const std::string expected =
      "<Error Date=\"2004-03/15\" Time=\"10:11:12\" Sent=\"N\">\n"
      "<System ReleaseDate=\"01/10/2004\" VersionNumber=\"14.0.2\">VL</System>\n"
      "<User>TIM</User>\n"
      "<FileHandler>c-tree</FileHandler>\n"
      "<ServerName>FAIRCOM</ServerName>\n"
      "<InitialWorkingDirectory>F:\\VRX\\DATA</InitialWorkingDirectory>\n"
      "<CurrentWorkingDirectory>F:\\VRX\\DATA</CurrentWorkingDirectory>\n"
      "<ErrorNumber VRX=\"1340\" Location=\"12\" Ctree=\"2\" Windows=\"5\" />\n"
      "<FileName>VLCLIENT.DAT</FileName>\n"
      "<SourceFile>VRCTFILE</SourceFile>\n"
      "<Message>\n<Text>Error Adding Records\r\n</Text>\n<uerr>2</uerr>\n<sysiocod>0</sysiocod>\n</Message>\n"
      "<AdditionalInformation>\n<Message>Duplicate key &amp; more\r\n</Message>\n"
      "<LockInformation User=\"ANN\" LoginNumber=\"3\" LockTime=\"03/15/2004 10:00:00\" />\n"
      "<LockTraceBack>main &gt; open\r\n</LockTraceBack>\n"
      "</AdditionalInformation>\n"
      "<TracebackPath>\n<step>main</step>\n<step>VLClient::add</step>\n</TracebackPath>\n"
      "<ActiveTasks>\n"
      "<task System=\"VL\" User=\"TIM\" LoginNumber=\"1\" Cmd=\"7\"> Client entry\r\n</task>\n"
      "<task System=\"XB\" User=\"ANN\" LoginNumber=\"\" Cmd=\"\"></task>\n"
      "</ActiveTasks>\n"
      "</Error>\n";
  // The comparison is byte for byte, line ends included: the root tags end in \r\n, the record's
  // own markup in \n, and text taken from the log keeps its \r\n.
  EXPECT_EQ(xml, std::string(kErrorLogHeader) + "<ErrorLog>\r\n" + expected + "</ErrorLog>\r\n");
}

// The reader's rules, one small text each.
TEST_F(ErrorLogConvTest, TheReadersEdgeCases) {
  // One input with the strings its document must hold, the strings it must not hold, and the
  // number of records. The name appears in the failure trace.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    size_t records;
  };
  // Five signs are enough for a separator, and the last case gets by with three; the length is not
  // fixed. Inside a block even such a line is content.
  const std::string sep = "=====\r\n";
  // The shortest input that yields a record, because an entry without an error number is dropped.
  // Most cases start with it so that they can add just the line they are about.
  const std::string num = "Error Number: 1050\r\n";
  // Error numbers are read by how many parts they have, with the last part going to Windows:
  // 1050-32 gives Windows 32, 1050-2-32 adds Location 2, and only a fourth part brings in Ctree.
  // Splitting stops after three hyphens, so 1-2-3-4-5 leaves 4-5 for Windows. In the final case
  // the text after the separator forms an entry of its own, which has no error number and so adds
  // no record.
  const std::vector<Case> cases = {
      {"no separator: one record at the end",
       "System: A Date: 01/02/2003 Time: 1 User: U\r\n" + num,
       {"VRX=\"1050\""},
       {},
       1},
      {"no error number: nothing",
       "System: A Date: 01/02/2003 Time: 1 User: U\r\n" + sep,
       {},
       {"<Error "},
       0},
      {"two separators: nothing between", num + sep + sep + num + sep, {}, {}, 2},
      {"two parts: Windows only",
       "Error Number: 1050-32\r\n",
       {"<ErrorNumber VRX=\"1050\" Windows=\"32\" />"},
       {"Location="},
       1},
      {"three parts: no Ctree",
       "Error Number: 1050-2-32\r\n",
       {"<ErrorNumber VRX=\"1050\" Location=\"2\" Windows=\"32\" />"},
       {"Ctree="},
       1},
      {"one part", "Error Number: 1050\r\n", {"<ErrorNumber VRX=\"1050\" />"}, {}, 1},
      {"five parts: the fourth keeps the rest",
       "Error Number: 1-2-3-4-5\r\n",
       {"Location=\"2\" Ctree=\"3\" Windows=\"4-5\""},
       {},
       1},
      {"a blank ends a folder",
       num + "Current working directory: C:\\My Data\\x\r\n",
       {"<CurrentWorkingDirectory>C:\\My</CurrentWorkingDirectory>"},
       {"Data\\x"},
       1},
      {"traceback markup",
       num + "Traceback Path:\r\na<b&c>d\r\n\r\n",
       {"<step>a&lt;b&amp;c&gt;d</step>"},
       {},
       1},
      {"additional information from both blocks escaped once",
       num + "Additional Information:\r\nA & B\r\n\r\n[x & y]\r\nC & D\r\n\r\n",
       {"<Message>A &amp; B\r\n\r\n[x &amp; y]\r\nC &amp; D\r\n</Message>"},
       {"&amp;amp;"},
       1},
      {"lock lines without additional information",
       num + "Lock held by:\r\nUser: ANN Login Number: 3 Locked at: d t\r\nTB: x\r\n\r\n",
       {},
       {"LockInformation", "AdditionalInformation"},
       1},
      {"a last line without a line feed is not read", num + "File Name: X.DAT", {}, {"<FileName>"}, 1},
      {"a block's last line at the end of the text is not taken",
       num + "Traceback Path:\r\nfirst\r\nlast\r\n",
       {"<step>first</step>"},
       {"last"},
       1},
      {"a separator inside a block is a block line",
       num + "Error Message:\r\n====\r\n\r\n",
       {"<Text>====\r\n</Text>"},
       {},
       1},
      {"a short date stays", "System: A Date: 1/2 Time: 1 User: U\r\n" + num, {"Date=\"1/2\""}, {}, 1},
      {"an empty date stays empty", "System: A Date:  Time: 1 User: U\r\n" + num, {"Date=\"\""}, {}, 1},
      {"attribute values are escaped",
       num + "Release Date: 1\"2<3\r\nVersion: a&b\r\n",
       {"ReleaseDate=\"1&quot;2&lt;3\" VersionNumber=\"a&amp;b\""},
       {},
       1},
      {"element texts are escaped",
       "System: R&D Date: 01/02/2003 Time: 1 User: <me>\r\n" + num + "File Name: a&b.dat\r\n",
       {"<System>R&amp;D</System>", "<User>&lt;me&gt;</User>", "<FileName>a&amp;b.dat</FileName>"},
       {},
       1},
      {"quotes leave system values",
       "System: \"VL\" Date: \"01/02/2003\" Time: 1 User: \"A B\"\r\n" + num,
       {"<System>VL</System>", "Date=\"2003-01/02\"", "<User>A B</User>"},
       {},
       1},
      {"lines without keywords are passed over",
       num + "  System: indented\r\nrandom text\r\n",
       {"<System></System>"},
       {"indented", "random"},
       1},
      {"a long line is read whole",
       num + "Error Message:\r\n" + std::string(5000, 'm') + "\r\n\r\n",
       {"<Text>" + std::string(5000, 'm') + "\r\n</Text>"},
       {},
       1},
      {"the entry ends at a separator with trailing blanks",
       num + "=== \t\r\n" + "File Name: Y\r\n",
       {},
       {"<FileName>Y"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = convertOf(c.text);
    for (const std::string& p : c.present) EXPECT_NE(xml.find(p), std::string::npos) << p << "\n" << xml;
    for (const std::string& a : c.absent) EXPECT_EQ(xml.find(a), std::string::npos) << a << "\n" << xml;
    // The search includes " Date" because "<Error" alone would also match the ErrorLog root and
    // the ErrorNumber elements.
    EXPECT_EQ(count(xml, "<Error Date"), c.records) << xml;
    // 13 is the length of the closing tag, 11 characters, plus \r\n. Even an input that gives no
    // record must end in a closed root.
    EXPECT_EQ(xml.substr(xml.size() - 13), "</ErrorLog>\r\n");
  }
}

TEST_F(ErrorLogConvTest, TheLogRendersAndTheReporterExtendsIt) {
  // xsltproc is required here, so its absence fails the test; the later tests skip only the
  // rendering when it is missing.
  if (std::system("command -v xsltproc > /dev/null 2>&1") != 0)
    FAIL() << "xsltproc is not installed (scripts/setup.sh installs it)";
  // Two full entries and a bare one make three records. The last has no separator after it, no
  // system line and no date, and its text consists of markup characters, so the stylesheet meets
  // both missing values and escaped ones.
  put("vrerror.log",
      std::string(kEntry) + kEntry + "Error Number: 2005\r\nAdditional Information:\r\n<&\"'>\r\n\r\n");
  ErrorLogConverter conv("vrerror.log", "vrerror.xml");
  ASSERT_TRUE(conv.convert()) << conv.error();
  EXPECT_TRUE(has("vrerror.log"));  // the text log stays for the clean-up
  EXPECT_EQ(count(slurp("vrerror.xml"), "<Error Date"), 3u);
  EXPECT_TRUE(rendersWithStylesheet());

  const std::string record =
      "<Error Date=\"2026-12-14\" Time=\"20:00:00\" Sent=\"N\">\r\n<System>VRCONV15</System>\r\n"
      "<ErrorNumber VRX=\"1050\" />\r\n<Message>\r\n<Text>Unable to move file</Text>\r\n</Message>\r\n"
      "</Error>\r\n";
  // The reporter must be able to add to a document the converter wrote, which means placing the
  // record before the closing root tag.
  ASSERT_TRUE(appendErrorLog(record));
  const std::string xml = slurp("vrerror.xml");
  EXPECT_EQ(count(xml, "<Error Date"), 4u);
  EXPECT_LT(xml.find("2004-03/15"), xml.find("2026-12-14"));
  // After an append the file ends directly with the 11 characters of the closing tag, unlike the
  // converter's text, which has \r\n behind it.
  EXPECT_EQ(xml.substr(xml.size() - 11), "</ErrorLog>");
  EXPECT_TRUE(rendersWithStylesheet());
}

TEST_F(ErrorLogConvTest, OldLogsAsTheEarlierReporterWroteThemConvertEntryByEntry) {
  const bool haveXslt = std::system("command -v xsltproc > /dev/null 2>&1") == 0;
  // Fixed seeds give the same logs on each run, and the trace names the seed that failed.
  for (uint32_t seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(seed);
    const std::vector<v14::ErrorLogEntry> entries = v14::seededErrorLog(seed, 25);
    put("vrerror.log", v14::errorLogText(entries));
    // convert() keeps records it finds in the XML log, so a log left by the previous seed could
    // upset the count below.
    fs::remove(at("vrerror.xml"));
    ErrorLogConverter conv("vrerror.log", "vrerror.xml");
    ASSERT_TRUE(conv.convert()) << conv.error();
    const std::string xml = slurp("vrerror.xml");
    ASSERT_EQ(count(xml, "<Error Date"), entries.size());
    // Searching onward from the end of the last match proves the order of the records, and makes
    // two entries with the same date and time need a record each.
    size_t from = 0;
    for (const v14::ErrorLogEntry& e : entries) {
      // Expects month/day/year with two-digit month and day: 03/15/2004 gives "2004" from position
      // 6 and "03/15" from the first five characters.
      const std::string date = e.date.substr(6) + "-" + e.date.substr(0, 5);
      const size_t start = xml.find("<Error Date=\"" + date + "\" Time=\"" + e.time + "\" Sent=\"N\">", from);
      ASSERT_NE(start, std::string::npos) << date;
      const size_t end = xml.find("</Error>", start);
      const std::string rec = xml.substr(start, end - start);
      // Only the part before the first hyphen is compared, the whole number if there is none. The
      // closing quote keeps 105 from matching 1050.
      EXPECT_NE(rec.find("<ErrorNumber VRX=\"" + e.errorNumber.substr(0, e.errorNumber.find('-')) + "\""),
                std::string::npos);
      // System, release date and version are compared without xmlEscape(), so the seeded values
      // must hold no markup characters; steps and text lines below may.
      EXPECT_NE(rec.find("<System ReleaseDate=\"" + e.releaseDate + "\" VersionNumber=\"" + e.version +
                         "\">" + e.system + "</System>"),
                std::string::npos);
      for (const std::string& step : e.traceback)
        EXPECT_NE(rec.find("<step>" + xmlEscape(step) + "</step>"), std::string::npos) << step;
      for (const std::string& line : e.additionalLines)
        EXPECT_NE(rec.find(xmlEscape(line) + "\r\n"), std::string::npos) << line;
      for (const std::string& line : e.messageLines)
        EXPECT_NE(rec.find(xmlEscape(line) + "\r\n"), std::string::npos) << line;
      from = end;
    }
    if (haveXslt) {
      EXPECT_TRUE(rendersWithStylesheet());
    }
  }
}

TEST_F(ErrorLogConvTest, RecordsAlreadyInTheXmlLogAreKeptAfterTheConvertedOnes) {
  const std::string r1 =
      "<Error Date=\"2026-01-01\" Time=\"1\" "
      "Sent=\"N\">\r\n<Message><Text>one</Text></Message>\r\n</Error>\r\n";
  const std::string r2 =
      "<Error Date=\"2026-01-02\" Time=\"2\" "
      "Sent=\"Y\">\r\n<Message><Text>two</Text></Message>\r\n</Error>\r\n";
  // No XML log exists yet, so the first append also has to create the document.
  ASSERT_TRUE(appendErrorLog(r1));
  ASSERT_TRUE(appendErrorLog(r2));
  put("vrerror.log", kEntry);
  ErrorLogConverter conv("vrerror.log", "vrerror.xml");
  ASSERT_TRUE(conv.convert()) << conv.error();
  const std::string xml = slurp("vrerror.xml");
  EXPECT_EQ(count(xml, "<Error Date"), 3u);
  // Merging must take over the old records without their root: a second opening or closing tag
  // would make the document malformed.
  EXPECT_EQ(count(xml, "<ErrorLog>"), 1u);
  EXPECT_EQ(count(xml, "</ErrorLog>"), 1u);
  const size_t converted = xml.find("2004-03/15");
  // Searching for the whole record shows it was carried over byte for byte, including the Sent="Y"
  // of the second one, which marks it apart from freshly converted records.
  const size_t first = xml.find(r1);
  const size_t second = xml.find(r2);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(converted, first);
  EXPECT_LT(first, second);
  // The document is built under this name first, and nothing may remain of it after a success.
  EXPECT_FALSE(has("vrerror.xml.new"));
  if (std::system("command -v xsltproc > /dev/null 2>&1") == 0) {
    EXPECT_TRUE(rendersWithStylesheet());
  }
  // Converted again (a run stopped before it retired the text log, then
  // resumed), after the reporter added one more: each record once.
  const std::string r3 =
      "<Error Date=\"2026-01-03\" Time=\"3\" "
      "Sent=\"N\">\r\n<Message><Text>three</Text></Message>\r\n</Error>\r\n";
  ASSERT_TRUE(appendErrorLog(r3));
  const std::string before = slurp("vrerror.xml");
  ErrorLogConverter again("vrerror.log", "vrerror.xml");
  ASSERT_TRUE(again.convert()) << again.error();
  const std::string after = slurp("vrerror.xml");
  // Compared up to the last closing tag, because the line end behind it can differ between the two
  // writers. Equality before it shows that the converted entry was not added again and that the
  // three reporter records kept their place, which gives the four counted next.
  EXPECT_EQ(after.substr(0, after.rfind("</ErrorLog>")), before.substr(0, before.rfind("</ErrorLog>")));
  EXPECT_EQ(count(after, "<Error Date"), 4u);
}

TEST_F(ErrorLogConvTest, FailuresAreReportedToTheCallerAndTheProcessGoesOn) {
  {
    // A text log that cannot be opened shows already after construction. convert() must then
    // refuse and create no XML log, not even an empty one.
    ErrorLogConverter conv("vrerror.log", "vrerror.xml");  // no text log
    EXPECT_FALSE(conv.ok());
    EXPECT_EQ(conv.error(), "Could not open file: vrerror.log");
    EXPECT_FALSE(conv.convert());
    EXPECT_FALSE(has("vrerror.xml"));
  }
  put("vrerror.log", kEntry);
  put("vrerror.xml", std::string(kErrorLogHeader) + "<ErrorLog>\r\n</ErrorLog>\r\n");
  const std::string before = slurp("vrerror.xml");
  // A folder holding the name makes creating the file fail without depending on permissions, which
  // would not stop a privileged user.
  fs::create_directory(at("vrerror.xml.new"));  // the new file cannot be made
  ErrorLogConverter conv("vrerror.log", "vrerror.xml");
  // The source opened, so the object is still good here; the failure arises only in convert().
  ASSERT_TRUE(conv.ok());
  EXPECT_FALSE(conv.convert());
  // The message names the final file the caller asked for, not the intermediate one.
  EXPECT_EQ(conv.error(), "Could not create file: vrerror.xml");
  // Since the new document is made beside the old one, a failure at that point leaves the existing
  // log untouched.
  EXPECT_EQ(slurp("vrerror.xml"), before);
}

}  // namespace
}  // namespace vr::test
