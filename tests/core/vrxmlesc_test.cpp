#include "core/vrxmlesc.h"

#include <gtest/gtest.h>

#include <string>

#include "core/vrtrace.h"

namespace vr {
namespace {

// One table for every XML text of the program: the markup characters become
// entities, bytes that cannot stand in the document become "?", everything
// else (tab, CR, LF, bytes of the code page) stays.
struct EscapeCase {
  const char* what;
  std::string text;
  std::string escaped;
};

const EscapeCase kCases[] = {
    {"markup", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
    {"white space", "t\tr\rn\n", "t\tr\rn\n"},
    {"C0 controls", std::string("x\x01\x1f", 3), "x??"},
    {"undefined in Windows-1252", "\x81\x8d\x8f\x90\x9d", "?????"},
    {"code-page letters", "Caf\xe9 \x93q\x94", "Caf\xe9 \x93q\x94"},
    {"entity text", "&amp;", "&amp;amp;"},
};

TEST(XmlEscapeTest, OneTableForEveryText) {
  for (const EscapeCase& c : kCases) {
    EXPECT_EQ(xmlEscape(c.text), c.escaped) << c.what;
    std::string appended = "<x>";
    appendXmlEscaped(appended, c.text);
    EXPECT_EQ(appended, "<x>" + c.escaped) << c.what;
  }
  EXPECT_EQ(xmlEscape(std::string("a\0b", 3)), "a?b");  // a NUL inside a text
}

// The trace's XML steps escape their names with the same table as the log.
TEST(XmlEscapeTest, TraceStepsUseTheSameTable) {
  for (const EscapeCase& c : kCases) {
    if (c.text.find('\0') != std::string::npos) continue;
    TraceFrame frame(c.text.c_str());
    EXPECT_EQ(frame.getTracebackSteps(0, true).substr(0, 6 + c.escaped.size() + 9),
              "<step>" + c.escaped + "</step>\r\n")
        << c.what;
  }
}

}  // namespace
}  // namespace vr
