// The rich-text field on Qt, offscreen: VRX round trips, pastes, typed
// bytes, text macros, the context menus, links through a recording opener
// and spelling as you type with the Hunspell engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/vrenv.h"
#include "support/scriptedui.h"
#include "support/tempini.h"
#include "ui/controls/ctlcore/vreditcore.h"
#include "ui/controls/ctlcore/vrspell.h"
#include "ui/controls/vrhunspell.h"
#include "ui/controls/vrlabel.h"
#include "ui/controls/vrrichtext.h"
#include "ui/uitestutil.h"

namespace vr {
namespace {

using test::ensureApp;

// The field with its paste entry open to the tests.
class TestEdit : public CRichTextEdit {
 public:
  using CRichTextEdit::CRichTextEdit;
  using CRichTextEdit::insertFromMimeData;
};

// Sends the events straight to the widget and returns when they are handled, so a test can check
// the result on its next line. Focus plays no part in where they go.
void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, k, mods, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, mods, text);
  QApplication::sendEvent(w, &release);
}
// Types text: letters, digits, punctuation, ' ' as Space, '\r' as Enter.
void type(QWidget* w, const std::string& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // Qt's key codes for letters are those of the capitals, hence toUpper for the code while the
  // text keeps its case. Digits and punctuation have their Latin-1 value as code. A Space with a
  // modifier carries no text, so the field has to know it by its code.
  for (char c : text) {
    if (c == ' ') key(w, Qt::Key_Space, mods, mods ? QString() : QStringLiteral(" "));
    else if (c == '\r') key(w, Qt::Key_Return, mods, QStringLiteral("\r"));
    else key(w, QChar::fromLatin1(c).toUpper().unicode(), mods, QString(QChar::fromLatin1(c)));
  }
}

// The field is a child of host_, which owns it; edit_ is a plain pointer that dangles once host_
// is reset. The handlers, the macro table and the settings are global to the process, so TearDown
// puts them back for the next test.
class RichText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before the first QWidget is made.
    ensureApp();
    beeps_ = 0;
    setMessageBeepHandler([this](uint32_t) { ++beeps_; });
    host_ = std::make_unique<QWidget>();
    host_->resize(500, 300);
    // 1500 is the control id that comes back beside each command handed to the router.
    edit_ = new TestEdit(host_.get(), 1500);
    edit_->resize(480, 280);
    host_->show();
  }
  void TearDown() override {
    // The field goes first, while the handlers and tables it may still use are in place. The beep
    // handler captures this fixture and has to be removed before the fixture is destroyed.
    host_.reset();
    setMessageBeepHandler(nullptr);
    setTextMacroTable(nullptr);
    setAutoExpandSetting(false);
    setMenuCommandRouter(nullptr);
  }
  // Gives the menu's command ids in order with 0 for a separator, so that one comparison covers
  // commands, order and grouping.
  std::vector<int> menuIds(QMenu* menu) {
    std::vector<int> ids;
    for (QAction* a : menu->actions()) ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
    return ids;
  }
  // Returns null for a command the menu does not have, which the tests use to show that it is left
  // out and not just disabled. Separators are skipped because their empty data would read as id 0.
  QAction* action(QMenu* menu, int id) {
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && a->data().toInt() == id) return a;
    return nullptr;
  }

  test::TempIni ini_;  // "VRX.INI" of this test alone
  test::ScriptedUi ui_;
  int beeps_ = 0;
  std::unique_ptr<QWidget> host_;
  TestEdit* edit_ = nullptr;
};

TEST_F(RichText, RoundTrips) {
  // The literals are split after an attribute byte wherever the next letter is a hex digit:
  // "\x01bold" would be read as the byte 0x1b followed by "old". The wanted texts show the field's
  // own form: closing codes come in a fixed order, an attribute on a paragraph break alone is
  // dropped, and so are blanks and breaks at the end.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a \x01" "bold\x01 and \x02it\x02 \x03u\x03 \x05red\x05.", "a \x01" "bold\x01 and \x02it\x02 \x03u\x03 \x05red\x05."},
      {"\x01whole\x01", "\x01whole\x01"},
      {"\x01\x02" "both\x02\x01", "\x01\x02" "both\x01\x02"},
      {"a\r\nb\r\n\r\nc", "a\r\nb\r\n\r\nc"},
      {"a\x01\r\n\x01" "b", "a\r\nb"},
      {"trailing \r\n \r\n", "trailing"},
      {"\\{}", "\\{}"},
      {"caf\xe9 \x80 \x93q\x94", "caf\xe9 \x80 \x93q\x94"},
      {"lone\nlf", "lonelf"},
  };
  for (const Case& c : cases) {
    edit_->setText(c.in);
    EXPECT_EQ(edit_->getText(false), c.want) << c.in;
  }
  edit_->setText("x");
  // The text colour comes from the palette of the machine running the test, so the wanted header
  // is built from it at run time. RTF counts font sizes in half points, so \fs17 is 8.5 points.
  EXPECT_EQ(edit_->getText(true),
            VRXToRTF("x", rtfHeader("MS Sans Serif", edit_->palette().color(QPalette::WindowText).red(),
                                    edit_->palette().color(QPalette::WindowText).green(),
                                    edit_->palette().color(QPalette::WindowText).blue()),
                     "\\plain\\f0\\fs17\r\n"));
  edit_->setText("a\r\nb");
  // A carriage return and line feed together make one paragraph break, not two.
  EXPECT_EQ(edit_->document()->blockCount(), 2);
}

TEST_F(RichText, FontEntry) {
  ASSERT_EQ(vrWriteProfile("VRX Options", "RichTextEditFont", "Arial,20", "VRX.INI"), 1);
  {
    // edit_ was made in SetUp, before this entry was written, so the test needs a new field to see
    // it. The 20 goes into the RTF as it is, as half points.
    CRichTextEdit e;
    e.setText("");
    const std::string rtf = e.getText(true);
    EXPECT_NE(rtf.find("{\\f0 Arial;}"), std::string::npos);
    EXPECT_NE(rtf.find("\\plain\\f0\\fs20\r\n"), std::string::npos);
    EXPECT_EQ(e.document()->defaultFont().family(), QStringLiteral("Arial"));
  }
  EXPECT_TRUE(ui_.boxes.empty());
  ASSERT_EQ(vrWriteProfile("VRX Options", "RichTextEditFont", "Arial", "VRX.INI"), 1);
  // The answer is queued before the field is made, because the message comes up while the block
  // below runs. An entry without a size is refused as a whole: the name Arial is not used either.
  ui_.answerBox(1);
  {
    CRichTextEdit e;
    EXPECT_NE(e.getText(true).find("{\\f0 MS Sans Serif;}"), std::string::npos);
  }
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Invalid RichTextEditFont entry in the VRX.INI file.");
}

TEST_F(RichText, ReplaceSelectedTextHonoursTheMask) {
  edit_->setText("ab");
  QTextCursor c = edit_->textCursor();
  // A cursor without a selection: the text is then inserted between "a" and "b" and replaces
  // nothing.
  c.setPosition(1);
  edit_->setTextCursor(c);
  edit_->setAllowedAttributes(kAllowBold | kAllowRed);
  // The mask takes away formats, not characters. "I" and "U" lose their italic and underline but
  // stay in the text, while bold and red pass.
  edit_->replaceSelectedText("\x01" "B\x01\x02I\x02\x03U\x03\x05R\x05");
  EXPECT_EQ(edit_->getText(false), "a\x01" "B\x01IU\x05R\x05" "b");
}

TEST_F(RichText, Pastes) {
  struct Case {
    const char* name;
    uint32_t mask;
    QString html, text;
    QByteArray rtf;
    std::string want;
    bool refused;
  } cases[] = {
      {"HtmlPastesPlainText", kAllowAll, "<b>bold</b>", "bold", "{\\rtf1 \\b rtf}", "xboldy", false},
      {"RtfThroughTheReader", kAllowAll, "", "ignored", "{\\rtf1 \\b b\\b0 n}", "x\x01" "b\x01ny", false},
      {"RtfUnderlineZeroIsOff", kAllowAll, "", "", "{\\rtf1 \\ul u\\ul0 n}", "x\x03u\x03ny", false},
      {"MaskZeroPastesPlain", 0, "", "plain", "{\\rtf1 \\b rtf}", "xplainy", false},
      {"PlainText", kAllowAll, "", "text", "", "xtexty", false},
      {"TabRefused", kAllowAll, "", "a\tb", "", "xaby", true},
      {"AccentRefused", kAllowAll, "", QString::fromUtf8("caf\xc3\xa9"), "", "xcafy", true},
      {"RtfAccentRefused", kAllowAll, "", "", "{\\rtf1 \\'e9t}", "xty", true},
  };
  // Each text is pasted at position 1, between "x" and "y", so the wanted results show both what
  // came in and that the text around it stayed. With all attributes allowed, HTML beside RTF still
  // gives plain text, and RTF is read when it comes without HTML; a mask of 0 leaves the plain
  // text alone.
  for (const Case& c : cases) {
    edit_->setAllowedAttributes(c.mask);
    edit_->setText("xy");
    QTextCursor cur = edit_->textCursor();
    cur.setPosition(1);
    edit_->setTextCursor(cur);
    QMimeData data;
    // A format is set only if the case has one, so an empty column means that the pasted data does
    // not offer that format at all.
    if (!c.text.isEmpty()) data.setText(c.text);
    if (!c.html.isEmpty()) data.setHtml(c.html);
    if (!c.rtf.isEmpty()) data.setData(QStringLiteral("text/rtf"), c.rtf);
    ui_.boxes.clear();
    // An answer is queued only where a message is expected. One left over would be waiting for the
    // next case.
    if (c.refused) ui_.answerBox(1);
    beeps_ = 0;
    edit_->insertFromMimeData(&data);
    EXPECT_EQ(edit_->getText(false), c.want) << c.name;
    EXPECT_EQ(beeps_, c.refused ? 1 : 0) << c.name;
    // Has to stop the test on a mismatch, since the checks below read boxes[0].
    ASSERT_EQ(ui_.boxes.size(), c.refused ? 1u : 0u) << c.name;
    if (c.refused) {
      EXPECT_EQ(ui_.boxes[0].text, "Invalid characters were ignored.") << c.name;
      // After refused characters the cursor stands at the start of the text, not behind what was
      // pasted.
      EXPECT_EQ(edit_->textCursor().position(), 0) << c.name;
    }
  }
}

TEST_F(RichText, TabMovesOnInsteadOfTyping) {
  // Gives the host a second widget that can take the focus when Tab leaves the field.
  QLineEdit next(host_.get());
  edit_->setFocus();
  edit_->setText("");
  type(edit_, "a");
  key(edit_, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
  EXPECT_EQ(edit_->getText(false), "a");
}

TEST_F(RichText, TypedBytesAboveTildeBeep) {
  edit_->setText("");
  type(edit_, "ab");
  key(edit_, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"));
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(edit_->getText(false), "ab");
  // This switch is global, so it is put back right after the one key it is meant for, before any
  // check.
  setExtendedCharsAllowed(true);
  key(edit_, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"));
  setExtendedCharsAllowed(false);
  EXPECT_EQ(edit_->getText(false), "ab\xe9");
}

TEST_F(RichText, Macros) {
  // The table is handed over by pointer, so it must live as long as the typing below. The name of
  // ten letters sits at the longest length the cases expand.
  const TextMacroTable table = {{"teh", "the"},
                                {"addr", "\x01" "1 Main St\x01"},
                                {"abcdefghij", "ten"},
                                {"sig", "regards"}};
  setTextMacroTable(&table);
  struct Case {
    const char* name;
    bool autoExpand;
    std::string typed;
    Qt::KeyboardModifiers lastMods;  // the modifiers of the last key
    std::string want;
  } cases[] = {
      {"Plain", true, "teh ", Qt::NoModifier, "the"},
      {"CapitalFollows", true, "Teh ", Qt::NoModifier, "The"},
      {"CtrlKeepsNameWhenOn", true, "teh ", Qt::ControlModifier, "teh"},
      {"CtrlExpandsWhenOff", false, "teh ", Qt::ControlModifier, "the"},
      {"OffWithoutCtrl", false, "teh ", Qt::NoModifier, "teh"},
      {"ElevenCharacters", true, "abcdefghijk ", Qt::NoModifier, "abcdefghijk"},
      {"TenCharacters", true, "abcdefghij,", Qt::NoModifier, "ten,"},
      {"WithAttributes", true, "addr.", Qt::NoModifier, "\x01" "1 Main St\x01."},
      {"UnknownName", true, "xyz ", Qt::NoModifier, "xyz"},
      {"InSentence", true, "I sig.", Qt::NoModifier, "I regards."},
  };
  for (const Case& c : cases) {
    setAutoExpandSetting(c.autoExpand);
    edit_->setText("");
    type(edit_, c.typed.substr(0, c.typed.size() - 1));
    // The last character is typed apart from the others because it is the delimiter that sets off
    // the expansion, and just this key carries the modifiers. Ctrl turns the setting round for one
    // word: it keeps "teh" when expansion is on and expands it when off. The final space is
    // missing from the wanted texts because getText drops blanks at the end.
    type(edit_, c.typed.substr(c.typed.size() - 1), c.lastMods);
    EXPECT_EQ(edit_->getText(false), c.want) << c.name;
  }
  // Enter expands before its paragraph break.
  setAutoExpandSetting(true);
  edit_->setText("");
  // The name has to be replaced while it is still in the first paragraph. "next" stays as typed,
  // as no delimiter follows it.
  type(edit_, "teh\rnext");
  EXPECT_EQ(edit_->getText(false), "the\r\nnext");
  EXPECT_EQ(edit_->document()->firstBlock().text(), QStringLiteral("the"));
  // A navigation key forgets the name typed so far.
  edit_->setText("");
  type(edit_, "te");
  EXPECT_EQ(edit_->typedMacroLength(), 2);
  key(edit_, Qt::Key_Left);
  EXPECT_EQ(edit_->typedMacroLength(), 0);
}

TEST_F(RichText, MenusPerState) {
  edit_->setText("some words here");
  std::unique_ptr<QMenu> full = edit_->createContextMenu(QPoint(-1, -1));
  EXPECT_EQ(edit_->lastMenuId(), kRichMenuFull);
  EXPECT_EQ(menuIds(full.get()),
            (std::vector<int>{57635, 57634, 57637, 0, 33008, 33009, 33010, 33011, 33029, 33030, 0, 33015,
                              33018, 33027, 33021, 0, 33012, 33016, 33028, 0, 33064, 33065, 33067}));
  // Nothing is selected yet, so the commands that work on a selection are there but disabled.
  EXPECT_FALSE(action(full.get(), ID_RT_CUT)->isEnabled());
  EXPECT_FALSE(action(full.get(), ID_RT_REVERSE_CASE)->isEnabled());
  EXPECT_FALSE(action(full.get(), ID_RT_MACRO_EXPAND)->isChecked());
  EXPECT_EQ(action(full.get(), ID_RT_BOLD)->text(), QStringLiteral("&Bold\tCtrl+B"));

  edit_->setShortMenu(true);
  std::unique_ptr<QMenu> shortMenu = edit_->createContextMenu(QPoint(-1, -1));
  EXPECT_EQ(edit_->lastMenuId(), kRichMenuShort);
  // The last 0 is a separator: the short menu ends on one, with no spelling commands behind it.
  EXPECT_EQ(menuIds(shortMenu.get()),
            (std::vector<int>{57635, 57634, 57637, 0, 33008, 33009, 33010, 33011, 33029, 0, 33027, 33021,
                              0, 33012, 33028, 0}));
  edit_->setShortMenu(false);

  edit_->setAllowedAttributes(0);
  edit_->setReadOnly(true);
  edit_->selectAll();
  // Goes through the field but changes the setting shared by the process, as the last check of
  // this test shows.
  edit_->setAutoExpand(true);
  QTextCursor inside(edit_->document());
  inside.setPosition(3);
  // The click lands at position 3, inside the selection, which therefore stays and keeps Copy
  // enabled. The cursor used for measuring is separate from the field's own, so moving it does not
  // touch the selection.
  std::unique_ptr<QMenu> bare = edit_->createContextMenu(edit_->cursorRect(inside).center());
  for (int id : {33008, 33009, 33010, 33011, 33029, 33030}) EXPECT_EQ(action(bare.get(), id), nullptr) << id;
  EXPECT_TRUE(action(bare.get(), ID_RT_COPY)->isEnabled());
  EXPECT_TRUE(action(bare.get(), ID_RT_MACRO_EXPAND)->isChecked());
  EXPECT_TRUE(autoExpandSetting());
}

TEST_F(RichText, RightClickKeepsOrMovesTheSelection) {
  edit_->setText("alpha beta gamma");
  QTextCursor sel = edit_->textCursor();
  sel.setPosition(6);
  sel.setPosition(10, QTextCursor::KeepAnchor);  // "beta"
  edit_->setTextCursor(sel);
  QTextCursor mid(edit_->document());
  mid.setPosition(8);
  // The middle of the cursor's rectangle at position 8, between the two halves of "beta", is a
  // point inside the selected text.
  const QPoint inside = edit_->cursorRect(mid).center();
  edit_->createContextMenu(inside);
  EXPECT_EQ(edit_->textCursor().selectedText(), QStringLiteral("beta"));
  QTextCursor far(edit_->document());
  far.setPosition(14);
  edit_->createContextMenu(edit_->cursorRect(far).center());
  EXPECT_FALSE(edit_->textCursor().hasSelection());
  EXPECT_EQ(edit_->textCursor().position(), 14);
}

TEST_F(RichText, CommandsOwnAndRouted) {
  std::vector<std::pair<int, int>> routed;
  // The router writes to a local vector by reference. TearDown takes it out again so that no later
  // test calls it.
  setMenuCommandRouter([&](int command, int id) { routed.emplace_back(command, id); });
  edit_->setText("Hello World");
  QTextCursor c = edit_->textCursor();
  c.setPosition(0);
  c.setPosition(5, QTextCursor::KeepAnchor);
  edit_->setTextCursor(c);
  edit_->onCommand(ID_RT_BOLD);
  EXPECT_EQ(edit_->getText(false), "\x01Hello\x01 World");
  edit_->onCommand(ID_RT_UNDERLINE);
  // The opening codes and the closing codes both come in the same order, bold before underline,
  // and are not nested.
  EXPECT_EQ(edit_->getText(false), "\x01\x03Hello\x01\x03 World");
  edit_->onCommand(ID_RT_UNDERLINE);
  // The second underline command has already taken the underline off, so what is left to clear
  // here is the bold.
  edit_->onCommand(ID_RT_CLEAR_ATTRS);
  EXPECT_EQ(edit_->getText(false), "Hello World");
  edit_->onCommand(ID_RT_REVERSE_CASE);
  // The same five letters are still selected after all the commands before, as each of them keeps
  // the selection.
  EXPECT_EQ(edit_->getText(false), "hELLO World");
  for (int id : {33011, 33012, 33021, 33064, 33085, 33089}) edit_->onCommand(id);
  EXPECT_EQ(routed, (std::vector<std::pair<int, int>>{{33011, 1500}, {33012, 1500}, {33021, 1500},
                                                      {33064, 1500}, {33085, 1500}, {33089, 1500}}));
}

// Select All with Ctrl+A, then Reverse Case from the context menu: every
// paragraph and every run keeps its place and its format.
TEST_F(RichText, ReverseCaseKeepsParagraphsAndFormats) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"Paragraphs", "ab\r\ncd\r\nef", "AB\r\nCD\r\nEF"},
      {"BoldAndRedLines", "\x01" "ab\r\n\x01\x05" "cD\r\n\x05" "ef", "\x01" "AB\r\n\x01\x05" "Cd\r\n\x05" "EF"},
      {"RunsInOneLine", "a\x01" "b\x02" "c\x01\x02\x03" "d\x03" "E", "A\x01" "B\x02" "C\x01\x02\x03" "D\x03" "e"},
      {"EmptyParagraphKept", "Ab\r\n\r\n\x05xY\x05", "aB\r\n\r\n\x05Xy\x05"},
      {"OnlyLettersAToZ", "caf\xe9 1-2 \x93Q\x94", "CAF\xe9 1-2 \x93q\x94"},
  };
  edit_->setFocus();
  for (const Case& c : cases) {
    edit_->setText(c.in);
    const int blocks = edit_->document()->blockCount();
    ASSERT_EQ(edit_->getText(false), c.in) << c.name;  // as stored
    // A keyboard sends the control character 1 together with Ctrl+A, so the event carries it too;
    // it must select and not end up in the text.
    key(edit_, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    ASSERT_TRUE(edit_->textCursor().hasSelection()) << c.name;
    // Right-clicked on the selected text, which keeps the selection.
    QTextCursor inside(edit_->document());
    inside.setPosition(1);
    std::unique_ptr<QMenu> menu = edit_->createContextMenu(edit_->cursorRect(inside).center());
    QAction* reverse = action(menu.get(), ID_RT_REVERSE_CASE);
    ASSERT_NE(reverse, nullptr) << c.name;
    ASSERT_TRUE(reverse->isEnabled()) << c.name;
    edit_->onCommand(reverse->data().toInt());
    EXPECT_EQ(edit_->getText(false), c.want) << c.name;
    EXPECT_EQ(edit_->document()->blockCount(), blocks) << c.name;
    EXPECT_FALSE(edit_->textCursor().hasSelection()) << c.name;
    // Qt counts a separator for each paragraph, the last one included, so the end of the text is
    // one less than the count. For "ab", "cd" and "ef" the count is 9 and the cursor stands at 8.
    EXPECT_EQ(edit_->textCursor().position(), edit_->document()->characterCount() - 1) << c.name;
  }
  // Part of a line: only the selected letters, the rest as it was.
  edit_->setText("ab\x01" "cd\r\n\x01" "ef");
  // The characters are a, b, c, d, break, e, f, so positions 1 to 5 cover "bcd" and the break. The
  // selection starts in plain text and ends in bold, and both formats have to survive.
  QTextCursor part = edit_->textCursor();
  part.setPosition(1);
  part.setPosition(5, QTextCursor::KeepAnchor);  // "bcd" and the paragraph break
  edit_->setTextCursor(part);
  edit_->onCommand(ID_RT_REVERSE_CASE);
  EXPECT_EQ(edit_->getText(false), "aB\x01" "CD\r\n\x01" "ef");
}

// The keys the context menu shows beside Bold, Italic and Underline do
// what those commands do, on a selection and for the text typed next.
TEST_F(RichText, FormattingKeysToggleLikeTheirMenuCommands) {
  struct Case {
    const char* name;
    int key;
    char code;  // the VRX attribute byte
  } cases[] = {
      {"CtrlB", Qt::Key_B, '\x01'},
      {"CtrlI", Qt::Key_I, '\x02'},
      {"CtrlU", Qt::Key_U, '\x03'},
  };
  edit_->setFocus();
  for (const Case& c : cases) {
    const QString control(QChar(char16_t(c.key - Qt::Key_A + 1)));  // what the keyboard sends with Ctrl
    // The end of each round leaves the field read-only, so both settings are put back before the
    // next key is tried.
    edit_->setAllowedAttributes(kAllowAll);
    edit_->setReadOnly(false);
    edit_->setText("Hello World");
    key(edit_, Qt::Key_Home);
    for (int i = 0; i < 5; ++i) key(edit_, Qt::Key_Right, Qt::ShiftModifier);
    key(edit_, c.key, Qt::ControlModifier, control);
    EXPECT_EQ(edit_->getText(false), std::string(1, c.code) + "Hello" + c.code + " World") << c.name;
    key(edit_, c.key, Qt::ControlModifier, control);
    EXPECT_EQ(edit_->getText(false), "Hello World") << c.name;

    // Without a selection the key sets what is typed next.
    key(edit_, Qt::Key_End);
    key(edit_, c.key, Qt::ControlModifier, control);
    type(edit_, "x");
    EXPECT_EQ(edit_->getText(false), std::string("Hello World") + c.code + "x" + c.code) << c.name;

    // Nothing changes where the menu has no such command or the field is
    // read-only.
    for (bool readOnly : {false, true}) {
      // One hindrance at a time: first an editable field that allows no attributes, then a
      // read-only field that allows all of them. Together they could hide that one of the checks
      // is gone.
      edit_->setAllowedAttributes(readOnly ? kAllowAll : 0);
      edit_->setReadOnly(readOnly);
      edit_->setText("Hello World");
      edit_->selectAll();
      key(edit_, c.key, Qt::ControlModifier, control);
      EXPECT_EQ(edit_->getText(false), "Hello World") << c.name << " read-only " << readOnly;
    }
  }
}

TEST_F(RichText, LinksOpenOnlyWebAndMailAddresses) {
  std::vector<QUrl> opened;
  LinkOpener previous = setLinkOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  edit_->setText("see https://example.com/a and\r\nhttps:///bin/sh and mailto:me@example.com and file:///bin/sh");
  // Marking the links changes how they look but adds no attribute bytes to the text that is
  // stored.
  EXPECT_EQ(edit_->getText(false), "see https://example.com/a and\r\nhttps:///bin/sh and mailto:me@example.com and file:///bin/sh");
  const std::vector<std::pair<int, int>> links = edit_->linkRanges();
  // The three ranges are the two web addresses and the mail address; the file address is not
  // marked. Being marked is not enough to be opened, though: the web address without a host name
  // is clicked below and dropped.
  ASSERT_EQ(links.size(), 3u);
  auto clickAt = [&](int pos) {
    QTextCursor c(edit_->document());
    c.setPosition(pos);
    const QRect r = edit_->cursorRect(c);
    // Two pixels right of the cursor's rectangle lies on the character that follows the position,
    // not on the border between two characters.
    const QPoint p(r.right() + 2, r.center().y());
    QMouseEvent press(QEvent::MouseButtonPress, p, edit_->viewport()->mapToGlobal(p), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit_->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, edit_->viewport()->mapToGlobal(p), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit_->viewport(), &release);
  };
  for (const auto& [start, end] : links) clickAt(start + 2);
  // Clicks the address that is not a link, found by searching the text. Its index fits the
  // document's positions because a paragraph break is one character in both.
  clickAt(int(edit_->document()->toPlainText().indexOf(QStringLiteral("file:"))) + 2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/a")));
  EXPECT_EQ(opened[1], QUrl(QStringLiteral("mailto:me@example.com")));
  // The opener writes to a local vector and is global to the process, so the one found before the
  // test is put back.
  setLinkOpener(previous);
}

class RichTextSpelling : public RichText {
 protected:
  void SetUp() override {
    // The engine and the setting have to be ready before the base SetUp makes the field. If
    // loading fails, the test body is skipped but TearDown still runs, with host_ still null.
    ASSERT_TRUE(loadSpellEngine());
    setSpellAsYouTypeSetting(true);
    RichText::SetUp();
  }
  void TearDown() override {
    // The base TearDown destroys the field, which must happen while the engine is still loaded.
    RichText::TearDown();
    setSpellAsYouTypeSetting(false);
    unloadSpellEngine();
  }
  QTextCharFormat formatAt(int pos) {
    QTextCursor c(edit_->document());
    // A cursor's charFormat describes the character before it, so the format of the character at
    // pos is read from pos + 1.
    c.setPosition(pos + 1);
    return c.charFormat();
  }
};

TEST_F(RichTextSpelling, MisspeltWordIsMarkedButNotUnderlined) {
  edit_->setText("");
  type(edit_, "teh cat ");
  EXPECT_EQ(formatAt(0).underlineStyle(), QTextCharFormat::SpellCheckUnderline);
  EXPECT_EQ(formatAt(4).underlineStyle(), QTextCharFormat::NoUnderline);
  EXPECT_EQ(formatAt(3).underlineStyle(), QTextCharFormat::NoUnderline);  // the space after it
  // The spelling mark is an underline style of its own and must not be stored as an underline of
  // the user's. The missing blank at the end is the one getText drops.
  EXPECT_EQ(edit_->getText(false), "teh cat");
  // The suggestions menu offers the right word first.
  QTextCursor c = edit_->textCursor();
  c.setPosition(1);
  edit_->setTextCursor(c);
  std::unique_ptr<QMenu> menu = edit_->createContextMenu(edit_->cursorRect(c).center());
  EXPECT_EQ(edit_->lastMenuId(), kRichMenuSpelling);
  const QList<QAction*> actions = menu->actions();
  ASSERT_GE(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("the"));
  EXPECT_EQ(actions[0]->data().toInt(), ID_RT_SUGGEST1);
  int suggestions = 0;
  for (QAction* a : actions)
    if (a->data().toInt() >= ID_RT_SUGGEST1 && a->data().toInt() <= ID_RT_SUGGEST3) ++suggestions;
  EXPECT_LE(suggestions, 3);
  EXPECT_NE(action(menu.get(), ID_RT_SPELL_IGNORE), nullptr);
  // A correct word gets no suggestions menu.
  c.setPosition(5);
  // Position 5 lies inside "cat", which runs from 4 to 7.
  edit_->setTextCursor(c);
  edit_->createContextMenu(edit_->cursorRect(c).center());
  EXPECT_EQ(edit_->lastMenuId(), kRichMenuFull);
}

TEST_F(RichTextSpelling, UnderlinedMisspeltWordKeepsItsUnderline) {
  edit_->setText("");
  edit_->onCommand(ID_RT_UNDERLINE);
  type(edit_, "wrng");
  // Turns the underline off before the space is typed, so that the space, which ends the word and
  // has it checked, is not underlined itself.
  edit_->onCommand(ID_RT_UNDERLINE);
  type(edit_, " ");
  // A misspelt word that the user has underlined gets the wave style in place of the spelling
  // style. That difference is how getText can still write the \x03 codes for it.
  EXPECT_EQ(formatAt(0).underlineStyle(), QTextCharFormat::WaveUnderline);
  EXPECT_EQ(edit_->getText(false), "\x03wrng\x03");
}

TEST_F(RichTextSpelling, AddedWordsAreSpeltRight) {
  SpellEngine* engine = spellEngine();
  ASSERT_NE(engine, nullptr);
  const int16_t list = engine->openTempWordList(engine->currentHandle(), "", kSpellLanguageAmerican);
  ASSERT_GT(list, 0);
  char repl[81];
  // The misspelt flag is tested as a bit, since the answer may carry others. After the word is
  // added, the whole answer has to be 0.
  EXPECT_EQ(engine->checkWord(engine->currentHandle(), "Veltrano", repl, 81) & kSpellMisspelled,
            kSpellMisspelled);
  EXPECT_EQ(engine->addWord(engine->currentHandle(), list, "Veltrano"), 0);
  EXPECT_EQ(engine->checkWord(engine->currentHandle(), "Veltrano", repl, 81), 0);
  EXPECT_EQ(engine->checkWord(engine->currentHandle(), "house", repl, 81), 0);
  EXPECT_EQ(engine->closeWordList(engine->currentHandle(), list), 0);
  // The same call as the first one but for the language, so the negative result is down to that.
  EXPECT_LT(engine->openTempWordList(engine->currentHandle(), "", 1033), 0);
}

// An engine whose answers the test sets: every word gets result, and an
// automatic change offers replacement.
class FakeEngine : public SpellEngine {
 public:
  int16_t currentHandle() override { return 7; }
  // The fixed list number 3 is what the test expects to find in closed at its end.
  int16_t openTempWordList(int16_t, const std::string&, int16_t) override { return 3; }
  int16_t closeWordList(int16_t, int16_t list) override {
    closed.push_back(list);
    return 0;
  }
  int16_t addWord(int16_t, int16_t, const std::string&) override { return 0; }
  int16_t checkWord(int16_t, const std::string& word, char* repl, int size) override {
    checked.push_back(word);
    // The size limits the copy and leaves the text terminated, so a replacement of any length fits
    // the caller's buffer.
    std::snprintf(repl, size_t(size), "%s", replacement.c_str());
    return result;
  }
  int16_t autoCorrectEnabled() override { return autoCorrect; }
  int16_t suggestionDepth() override { return 1; }
  int16_t suggest(int16_t, const std::string&, int16_t, char* buffer, int size, int16_t*, int16_t) override {
    std::memset(buffer, 0, size_t(size));
    // The words lie in the buffer one after another, each ended by a zero byte, so the bytes are
    // copied by count: a string copy would stop at the first zero. An empty first word means no
    // suggestions, and the "x" behind it must not be shown.
    std::memcpy(buffer, "\0x\0", 3);  // an empty first word, then more
    return 0;
  }
  int16_t result = 0;
  int16_t autoCorrect = 0;
  std::string replacement;
  std::vector<std::string> checked;
  std::vector<int16_t> closed;
};

class RichTextFakeSpelling : public RichText {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that the field finds this engine from the start. The engine is
    // a member of the fixture and outlives the field.
    setSpellEngine(&engine_);
    setSpellAsYouTypeSetting(true);
    RichText::SetUp();
  }
  void TearDown() override {
    // Destroying the field closes its word list through the engine, so the engine is taken away
    // only afterwards.
    RichText::TearDown();
    setSpellAsYouTypeSetting(false);
    setSpellEngine(nullptr);
  }
  FakeEngine engine_;
};

TEST_F(RichTextFakeSpelling, EngineAnswers) {
  // An error: the message, the word unchanged and unmarked.
  engine_.result = -5;
  ui_.answerBox(1);
  edit_->setText("");
  // The full stop ends the word and sets off the check. The engine is asked for "word" alone,
  // once, and the delimiter is typed even though the check failed.
  type(edit_, "word.");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Spell Check Error -5");
  EXPECT_EQ(edit_->getText(false), "word.");
  EXPECT_EQ(engine_.checked, (std::vector<std::string>{"word"}));
  // An automatic change with corrections on: replaced before the delimiter.
  engine_.result = kSpellAutoChange;
  engine_.autoCorrect = 1;
  engine_.replacement = "their";
  edit_->setText("");
  type(edit_, "thier ");
  // The replacement comes before the space is put in, and getText then drops that space.
  EXPECT_EQ(edit_->getText(false), "their");
  // Corrections off: marked instead, and the menu says there is nothing.
  engine_.autoCorrect = 0;
  // The engine's answer is unchanged and still offers "their"; with corrections off the field must
  // leave the word as typed.
  edit_->setText("");
  type(edit_, "thier ");
  EXPECT_EQ(edit_->getText(false), "thier");
  QTextCursor c = edit_->textCursor();
  c.setPosition(2);
  edit_->setTextCursor(c);
  std::unique_ptr<QMenu> menu = edit_->createContextMenu(edit_->cursorRect(c).center());
  EXPECT_EQ(edit_->lastMenuId(), kRichMenuSpelling);
  EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("No Suggestions"));
  EXPECT_EQ(menu->actions().first()->data().toInt(), ID_RT_NO_SUGGESTIONS);
  // The short menu has no spelling commands.
  edit_->setShortMenu(true);
  // The assignment destroys the menu held before, together with its actions, so no pointer to one
  // of them may be kept across it.
  menu = edit_->createContextMenu(edit_->cursorRect(c).center());
  EXPECT_EQ(action(menu.get(), ID_RT_SPELL_CHECK), nullptr);
  // The field's own word list is closed with it.
  host_.reset();
  // Destroying the host has deleted the field, and edit_ may not be used from here on. The list
  // the engine numbered 3 was closed once, and the reset in TearDown finds an empty pointer and
  // does nothing.
  EXPECT_EQ(engine_.closed, (std::vector<int16_t>{3}));
}

}  // namespace
}  // namespace vr
