/*
 * Turns marked-up Windows-1252 text into Qt formatting and back, and puts the editing behaviour of
 * the field on top. Loaded text and formatted insertions become character formats on the way in;
 * reading walks the document's fragments and writes a toggle byte wherever an attribute changes. A
 * typed character passes a character-set filter, then macro expansion, then the spelling check,
 * and only then reaches QTextEdit, so the earlier stages see the finished word just before the
 * caret. Menu picks and formatting keys meet in one command switch, which hands unknown ids to an
 * outside hook. Link ranges are rebuilt after every content change, and clicks are tested against
 * them.
 */
#include "ui/controls/vrrichtext.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <cctype>

#include "core/vrenv.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "platform/vrcodepage.h"
#include "ui/controls/ctlcore/vreditcore.h"
#include "ui/controls/ctlcore/vrspell.h"
#include "ui/controls/vrlabel.h"
#include "ui/controls/vrmsgbox.h"

namespace vr {

namespace {

// Red is recognised by exact equality with this colour, so any other shade of foreground is lost
// when the document is turned back into VRX text.
const QColor kRed(255, 0, 0);

// The four attributes VRX text can carry. Loading and reading back both go through this struct, so
// formatting it can't hold does not survive a round trip.
struct Attrs {
  bool bold = false, italic = false, underline = false, red = false;
};

// Underline in VRX text: any underline but the spelling mark.
bool isVrxUnderline(const QTextCharFormat& f) {
  const auto style = f.underlineStyle();
  return style != QTextCharFormat::NoUnderline && style != QTextCharFormat::SpellCheckUnderline;
}
// Overlaps with isVrxUnderline on purpose: the wave underline counts as both, because it stands
// for a word that is underlined and misspelled.
bool isSpellingMark(const QTextCharFormat& f) {
  const auto style = f.underlineStyle();
  return style == QTextCharFormat::SpellCheckUnderline || style == QTextCharFormat::WaveUnderline;
}
bool isRed(const QTextCharFormat& f) {
  // The property test comes first because a format without a foreground of its own only takes the
  // palette's colour and must not count as red.
  return f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush &&
         f.foreground().color() == kRed;
}

Attrs attrsOf(const QTextCharFormat& f) {
  return {f.fontWeight() > QFont::Normal, f.fontItalic(), isVrxUnderline(f), isRed(f)};
}

QTextCharFormat formatOf(const Attrs& a) {
  QTextCharFormat f;
  f.setFontWeight(a.bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(a.italic);
  f.setUnderlineStyle(a.underline ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
  if (a.red) f.setForeground(kRed);
  else f.clearForeground();
  return f;
}

QString toQt(std::string_view bytes) { return QString::fromStdString(cp1252ToUtf8(bytes)); }

// One character of the document as a Windows-1252 byte; 0x1A (a control
// byte the paste check refuses) for a character that has none.
char toByte(QChar c) {
  // Works on single UTF-16 units, so a character beyond U+FFFF arrives as two surrogates and gives
  // two replacement bytes.
  unsigned char b = 0;
  if (codePointToCp1252(c.unicode(), &b)) return char(b);
  return '\x1a';
}

// The menus' items: id and text, 0 for a separator.
struct MenuItem {
  int id;
  const char* text;
};
// Serves both the full and the short menu; createContextMenu leaves out items for the short one.
// The text after the tab is only shown as a shortcut hint, the keys themselves are handled
// elsewhere.
const MenuItem kMenu339[] = {
    {ID_RT_CUT, "Cu&t\tCtrl+X"},           {ID_RT_COPY, "&Copy\tCtrl+C"},
    {ID_RT_PASTE, "&Paste\tCtrl+V"},       {0, nullptr},
    {ID_RT_BOLD, "&Bold\tCtrl+B"},         {ID_RT_ITALIC, "&Italic\tCtrl+I"},
    {ID_RT_UNDERLINE, "&Underline\tCtrl+U"}, {ID_RT_STMT_COMMENT, "&Statement Comment\tCtrl+H"},
    {ID_RT_CLEAR_ATTRS, "C&lear Attributes"}, {ID_RT_REVERSE_CASE, "Re&verse Case"},
    {0, nullptr},                          {ID_RT_PREV_DESC, "Previous &Description\tF2"},
    {ID_RT_DATETIME, "Date/Time/Use&r ID\tF5"}, {ID_RT_SELECT_ALL, "Select &All\tCtrl+A"},
    {ID_RT_FIND, "&Find...\tCtrl+F"},      {0, nullptr},
    {ID_RT_MACRO_LOOKUP, "&Macro Lookup\tCtrl+L"}, {ID_RT_EDIT_MACRO, "&Edit Text Macro"},
    {ID_RT_MACRO_EXPAND, "Auto Te&xt Expansion"}, {0, nullptr},
    {ID_RT_SPELL_CHECK, "Spell Chec&k"},   {ID_RT_SPELL_WORDS, "Add/Delete &Words"},
    {ID_RT_SPELL_OPTIONS, "Spell Check &Options"},
};
const MenuItem kMenu403[] = {
    {ID_RT_SPELL_IGNORE, "&Ignore"},     {ID_RT_SPELL_ADD, "&Add"},
    {0, nullptr},                        {ID_RT_SPELL_CHECK, "Spell Chec&k"},
    {ID_RT_SPELL_WORDS, "Add/Delete &Words"}, {ID_RT_SPELL_OPTIONS, "Spell Check &Options"},
};

// Separators are skipped because they carry no id: their empty data would read as 0. Returns null
// when this menu lacks the item, which callers rely on since the menus differ.
QAction* findAction(QMenu* menu, int id) {
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && a->data().toInt() == id) return a;
  return nullptr;
}
void removeMenuItem(QMenu* menu, int id) {
  if (QAction* a = findAction(menu, id)) {
    // Deleting the action as well as removing it matters, because removeAction alone leaves it
    // alive until its parent goes.
    menu->removeAction(a);
    delete a;
  }
}

// A word character for spelling: anything but blanks and word ends.
bool isWordChar(QChar c) {
  if (c.isSpace() || c == QChar::ParagraphSeparator) return false;
  const char16_t u = c.unicode();
  // Characters above 126 count as letters, so an accented word is not cut in two at the accent.
  return u > 126 || !isSpellCheckChar(int(u));
}

}  // namespace

CRichTextEdit::CRichTextEdit(QWidget* parent, int controlId)
    : QTextEdit(parent), controlId_(controlId), autoExpand_(autoExpandSetting()) {
  VR_TRACE("CRichTextEdit::CRichTextEdit");
  setObjectName(QStringLiteral("richText%1").arg(controlId));
  setAcceptRichText(true);
  // A tab is no VRX character: Tab moves to the next control, as in a dialog.
  setTabChangesFocus(true);
  std::string face = kRtfDefaultFace;
  int halfPoints = kRtfDefaultHalfPoints;
  char buffer[161] = {};
  vrGetProfile("VRX Options", "RichTextEditFont", "", buffer, int(sizeof buffer), "VRX.INI");
  // The built-in face and size are replaced together, and only when the whole entry parses; a bad
  // entry gives a message and the defaults stay.
  if (buffer[0]) {
    std::string f;
    int hp = 0;
    if (parseRichTextEditFont(buffer, &f, &hp)) {
      face = f;
      halfPoints = hp;
    } else {
      MsgBox("Invalid RichTextEditFont entry in the VRX.INI file.");
    }
  }
  // The text colour and font are fixed into the RTF header here, once. A later palette change does
  // not reach the RTF that getText returns.
  const QColor text = palette().color(QPalette::WindowText);
  header_ = rtfHeader(face, text.red(), text.green(), text.blue());
  defaultFormat_ = rtfDefaultFormat(halfPoints);
  QFont font(toQt(face));
  // RTF counts font sizes in half points, Qt in points: 21 half points give 10.5 points.
  if (halfPoints > 0) font.setPointSizeF(halfPoints / 2.0);
  document()->setDefaultFont(font);
  if (SpellEngine* engine = spellEngine()) {
    const int16_t id = engine->openTempWordList(engine->currentHandle(), "", kSpellLanguageAmerican);
    // Zero is a valid list id, so haveLexicon_ and not the id tells the destructor whether there
    // is a list to close.
    if (id >= 0) {
      lexicon_ = id;
      haveLexicon_ = true;
    }
  }
  // Tied to this document object: a document put in with setDocument would need its own
  // connection. updateLinks only sets extra selections, which do not alter the content, so it does
  // not trigger itself.
  connect(document(), &QTextDocument::contentsChanged, this, [this] { updateLinks(); });
}

CRichTextEdit::~CRichTextEdit() {
  if (haveLexicon_)
    if (SpellEngine* engine = spellEngine()) engine->closeWordList(engine->currentHandle(), lexicon_);
}

void CRichTextEdit::setAutoExpand(bool on) {
  // The field's copy drives the menu's tick and the next toggle; expandMacro asks the process-wide
  // setting instead, so both are written here.
  autoExpand_ = on;
  setAutoExpandSetting(on);
}

// Each attribute byte is a toggle, not a start or end mark. Characters gather in run, which is
// flushed before a toggle so that it gets the attributes it was typed under. With "ab", bold,
// "cd", bold, the text "ab" goes in plain and "cd" in bold. The format left at the end is returned
// so replaceSelectedText can let typing go on with it.
QTextCharFormat CRichTextEdit::insertVrx(QTextCursor& cursor, const std::string& vrx) {
  Attrs a;
  QString run;
  auto flush = [&] {
    if (!run.isEmpty()) cursor.insertText(run, formatOf(a));
    run.clear();
  };
  for (size_t i = 0; i < vrx.size(); ++i) {
    const char c = vrx[i];
    switch (c) {
      case kVrxBold: flush(); a.bold = !a.bold; continue;
      case kVrxItalic: flush(); a.italic = !a.italic; continue;
      case kVrxUnderline: flush(); a.underline = !a.underline; continue;
      case kVrxRed: flush(); a.red = !a.red; continue;
      case '\r':
        flush();
        // CR LF and a lone CR both make one paragraph break. The new block gets the running
        // attributes, so they carry on across the break.
        if (i + 1 < vrx.size() && vrx[i + 1] == '\n') ++i;
        cursor.insertBlock(cursor.blockFormat(), formatOf(a));
        continue;
      case '\n': continue;  // a line feed without its CR
      default: break;
    }
    run += QChar(char16_t(cp1252ToCodePoint(static_cast<unsigned char>(c))));
  }
  flush();
  return formatOf(a);
}

void CRichTextEdit::setText(const std::string& vrx) {
  VR_TRACE("CRichTextEdit::setText");
  // The typed-name tracker describes characters that are about to vanish; a stale name could make
  // a later expansion select the wrong text.
  macro_.reset();
  document()->clear();
  QTextCursor cursor(document());
  insertVrx(cursor, vrx);
  cursor.movePosition(QTextCursor::Start);
  setTextCursor(cursor);
}

// Keeps the attributes last written in have and emits a toggle byte only for those that differ in
// the next fragment. Plain "a" followed by bold "b" gives a, the bold byte, b, the bold byte. A
// spelling mark splits a word into fragments of its own but writes nothing, since attrsOf does not
// count it as underline.
std::string CRichTextEdit::documentVrx() const {
  std::string out;
  Attrs have;
  bool first = true;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    // The break goes between paragraphs, not after the last one, and before the next toggles; an
    // empty paragraph therefore gives just its CR LF.
    if (!first) out += "\r\n";
    first = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      const Attrs want = attrsOf(frag.charFormat());
      if (have.bold != want.bold) out += kVrxBold;
      if (have.italic != want.italic) out += kVrxItalic;
      if (have.underline != want.underline) out += kVrxUnderline;
      if (have.red != want.red) out += kVrxRed;
      have = want;
      for (QChar c : frag.text()) {
        if (c == QChar::LineSeparator) out += "\r\n";
        else out += toByte(c);
      }
    }
  }
  // Attributes still on at the end are switched off, so stored text is
  // always balanced.
  if (have.bold) out += kVrxBold;
  if (have.italic) out += kVrxItalic;
  if (have.underline) out += kVrxUnderline;
  if (have.red) out += kVrxRed;
  return out;
}

const std::string& CRichTextEdit::getText(bool raw) {
  // Both forms start from the same cleaned text, so the RTF always matches the VRX. The result
  // refers to a member buffer, and checkContentBytes also calls this, so a paste into the field
  // changes a reference still held.
  vrxBuffer_ = cleanUpVrxText(documentVrx());
  if (!raw) return vrxBuffer_;
  rtfBuffer_ = VRXToRTF(vrxBuffer_, header_, defaultFormat_);
  return rtfBuffer_;
}

void CRichTextEdit::replaceSelectedText(const std::string& vrx) {
  QTextCursor cursor = textCursor();
  // The edit block makes removal and insertion a single undo step. Without a selection the text
  // simply goes in at the caret.
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  const QTextCharFormat after = insertVrx(cursor, stripDisallowedAttributes(vrx, allowed_));
  cursor.endEditBlock();
  setTextCursor(cursor);
  // Typing goes on with the attributes the inserted text ends with.
  setCurrentCharFormat(after);
}

void CRichTextEdit::injectKeystrokes(const std::string& text) {
  QTextCursor cursor = textCursor();
  // Without an explicit format the text takes the one in force at the cursor, unlike insertVrx,
  // which sets every attribute itself.
  cursor.insertText(toQt(text));
  setTextCursor(cursor);
}

bool CRichTextEdit::canInsertFromMimeData(const QMimeData* source) const {
  // QTextEdit does not accept text/rtf on its own, so without this test an RTF-only clipboard
  // could not be pasted.
  return source->hasFormat(QStringLiteral("text/rtf")) || QTextEdit::canInsertFromMimeData(source);
}

void CRichTextEdit::insertFromMimeData(const QMimeData* source) {
  VR_TRACE("CRichTextEdit::paste");
  macro_.reset();
  // The HTML test comes before the RTF one, so a source offering both goes in as plain text, as
  // does anything pasted while no attributes are allowed.
  if (allowed_ == 0 || source->hasHtml()) {
    textCursor().insertText(source->text());
  } else if (source->hasFormat(QStringLiteral("text/rtf"))) {
    const QByteArray rtf = source->data(QStringLiteral("text/rtf"));
    replaceSelectedText(RTFToVRX(std::string_view(rtf.constData(), size_t(rtf.size()))));
  } else {
    QTextEdit::insertFromMimeData(source);
  }
  // Runs after the insertion and over the whole document, whichever branch put the text in, so the
  // three paths share one filter.
  checkContentBytes();
}

void CRichTextEdit::checkContentBytes() {
  std::string cleaned;
  // When bytes had to be dropped, the whole document is reloaded from the cleaned text, so the
  // caret goes back to the start.
  if (checkPastedBytes(getText(false), extendedCharsAllowed(), &cleaned)) return;
  messageBeep(0);
  MsgBox("Invalid characters were ignored.");
  setText(cleaned);
  QTextCursor cursor = textCursor();
  cursor.setPosition(0);
  setTextCursor(cursor);
}

void CRichTextEdit::focusInEvent(QFocusEvent* e) {
  macro_.reset();
  QTextEdit::focusInEvent(e);
}

void CRichTextEdit::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !ctrl) {
    // Leaving the field ends any name being typed. Ctrl+Tab does not come this way and is treated
    // as a tab character below.
    macro_.reset();
    focusNextPrevChild(key == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    e->accept();
    return;
  }
  // Ctrl+B, Ctrl+I and Ctrl+U are the formatting commands the context menu
  // offers under those keys (none while attributes are not allowed).
  if (e->modifiers() == Qt::ControlModifier &&
      (key == Qt::Key_B || key == Qt::Key_I || key == Qt::Key_U)) {
    macro_.reset();
    if (!isReadOnly() && allowed_ != 0)
      onCommand(key == Qt::Key_B ? ID_RT_BOLD : key == Qt::Key_I ? ID_RT_ITALIC : ID_RT_UNDERLINE);
    e->accept();
    return;
  }
  // The character the key types, read by key code for the delimiters so
  // that Ctrl+Space and Enter count.
  int ch = -1;
  if (key == Qt::Key_Space) ch = ' ';
  else if (key == Qt::Key_Return || key == Qt::Key_Enter) ch = '\r';
  else if (key == Qt::Key_Backspace) ch = 8;
  else if (key == Qt::Key_Tab) ch = '\t';
  else if (!e->text().isEmpty() && !ctrl && key != Qt::Key_Delete && key != Qt::Key_Escape)
    ch = e->text().at(0).unicode();

  // These keys type nothing, but those that move the caret or edit elsewhere break the link
  // between the tracked name and the text before the caret. Pressing Shift alone falls to the
  // default case and keeps the name, or no capital could be typed inside one.
  if (ch < 0) {
    switch (key) {
      case Qt::Key_Escape: case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_End:
      case Qt::Key_Home: case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_Right: case Qt::Key_Down:
      case Qt::Key_Select: case Qt::Key_Execute: case Qt::Key_Insert: case Qt::Key_Delete:
      case Qt::Key_Clear:
        macro_.reset();
        break;
      default:
        if (key >= Qt::Key_F1 && key <= Qt::Key_F24) macro_.reset();
        break;
    }
    QTextEdit::keyPressEvent(e);
    return;
  }
  // Refuses the key before the document sees it. The euro sign has a Windows-1252 byte and passes
  // if extended characters are allowed; a Greek omega has none and only beeps.
  if (ch > 126) {
    unsigned char b = 0;
    const bool mapped = codePointToCp1252(char32_t(ch), &b);
    if (!extendedCharsAllowed() || !mapped) {
      messageBeep(0);
      return;
    }
  }
  // Cleared for every character so that it speaks for this key alone. When expandMacro sets it,
  // the spelling check is skipped, because the word before the caret is now the expansion.
  macroExpanded_ = false;
  const TextMacroTable* table = textMacroTable();
  if (table && !table->empty() && macrosEnabled_ && !injecting_) expandMacro(ch, ctrl);
  if (spellAsYouTypeSetting() && spellAsYouType_ && !macroExpanded_ && spellEngine() &&
      isSpellCheckChar(ch)) {
    // The delimiter is not in the document yet, so the word ends exactly at the caret. The format
    // reset must follow the check, or the delimiter and the text after it would inherit the word's
    // spelling mark.
    spellCheck(ch);
    resetTypingFormat();
  }
  if (ctrl && ch == ' ') {
    textCursor().insertText(QStringLiteral(" "));
    return;
  }
  QTextEdit::keyPressEvent(e);
}

void CRichTextEdit::expandMacro(int ch, bool ctrl) {
  const MacroTyping::Step step = macro_.onChar(ch, autoExpandSetting(), ctrl);
  if (!step.lookup) return;
  const TextMacroTable* table = textMacroTable();
  if (!table) return;
  // The table is searched by lower-case name, while step.name keeps the case as typed because
  // caseMacroExpansion needs it.
  std::string lower = step.name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const auto it = table->find(lower);
  if (it == table->end()) return;
  macroExpanded_ = true;
  // Enter expands before its paragraph break goes in, so the name ends at
  // the caret in every case.
  QTextCursor cursor = textCursor();
  const int end = std::max(cursor.position(), cursor.anchor());
  // Selects the typed name so that the expansion replaces it: with the caret at 20 and a typed
  // length of 4, positions 16 to 20 are selected. The lower bound keeps the position inside the
  // document.
  cursor.setPosition(std::max(0, end - step.typedLength));
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  setTextCursor(cursor);
  const std::string expansion = caseMacroExpansion(step.name, it->second);
  // Only an expansion with attribute bytes needs the VRX parser; plain text goes in with the
  // format at the caret. While injecting_ is set, keyPressEvent does not look up macros.
  if (macroHasAttributes(expansion)) {
    replaceSelectedText(expansion);
  } else {
    injecting_ = true;
    injectKeystrokes(expansion);
    injecting_ = false;
  }
}

// Looks back from the caret to the start of the word, within one paragraph. In a block at position
// 10 holding "the cat" with the caret at 17, the scan goes from 7 back to 4, so "cat" spans 14 to
// 17. The engine's answer then decides whether the word is marked, replaced or has its mark
// removed.
void CRichTextEdit::spellCheck(int) {
  SpellEngine* engine = spellEngine();
  if (!engine) return;
  QTextCursor cursor = textCursor();
  const int end = std::max(cursor.position(), cursor.anchor());
  const QTextBlock block = document()->findBlock(end);
  const QString text = block.text();
  int startInBlock = end - block.position();
  while (startInBlock > 0 && isWordChar(text.at(startInBlock - 1))) --startInBlock;
  const int start = block.position() + startInBlock;
  const QString word = text.mid(startInBlock, end - start);
  const std::optional<std::string> checked = spellWordToCheck(utf8ToCp1252(word.toStdString()));
  // No value means there is nothing to check in this word, and the document and caret stay
  // untouched.
  if (!checked) return;
  char replacement[81] = {};
  const int16_t result =
      engine->checkWord(engine->currentHandle(), *checked, replacement, int(sizeof replacement));
  auto caretTo = [this](int pos) {
    QTextCursor c = textCursor();
    c.setPosition(pos);
    setTextCursor(c);
  };
  const SpellAction action = spellActionFor(result, engine->autoCorrectEnabled() != 0);
  if (action == SpellAction::Error) {
    MsgBox(fmt("Spell Check Error %d", int(result)));
    caretTo(end);
    return;
  }
  QTextCursor sel(document());
  sel.setPosition(start);
  sel.setPosition(end, QTextCursor::KeepAnchor);
  // The selection is set on the widget because flagAsMisspelled works on the widget's own cursor,
  // not on one passed in.
  setTextCursor(sel);
  int wordEnd = end;
  if (action == SpellAction::Mark) {
    flagAsMisspelled(true);
  } else if (action == SpellAction::AutoReplace) {
    // The old mark goes first, so the replacement does not take it over from the word it replaces.
    // The replacement may differ in length, so the caret position is read again afterwards.
    flagAsMisspelled(false);
    QTextCursor c = textCursor();
    c.insertText(toQt(replacement));
    wordEnd = c.position();
  } else {
    flagAsMisspelled(false);
  }
  // Collapses the selection. If the word stayed selected, the delimiter QTextEdit inserts next
  // would overwrite it.
  caretTo(wordEnd);
}

// Rebuilds the typing format from the VRX attributes alone, so the spelling mark and its colour
// stop at the word. After a wave underline typing goes on with a plain one, since the user's
// underline is still on.
void CRichTextEdit::resetTypingFormat() {
  QTextCharFormat current = textCursor().charFormat();
  QTextCharFormat f;
  if (isRed(current)) f.setForeground(kRed);
  else f.clearForeground();
  f.clearBackground();
  f.setFontWeight(current.fontWeight());
  f.setFontItalic(current.fontItalic());
  f.setUnderlineStyle(isVrxUnderline(current) ? QTextCharFormat::SingleUnderline
                                              : QTextCharFormat::NoUnderline);
  QTextCursor c = textCursor();
  c.setCharFormat(f);
  setTextCursor(c);
  setCurrentCharFormat(f);
}

void CRichTextEdit::flagAsMisspelled(bool flag) {
  QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) return;
  QTextCursor first(document());
  // charFormat describes the character before the position, so one past the start reads the first
  // selected character. For a selection from 4 to 9, position 5 gives the format of the character
  // at 4. The toggles and getSuggestions use the same step.
  first.setPosition(cursor.selectionStart() + 1);
  const QTextCharFormat current = first.charFormat();
  QTextCharFormat f;
  const auto style = current.underlineStyle();
  if (flag) {
    f.setUnderlineStyle(style == QTextCharFormat::NoUnderline ? QTextCharFormat::SpellCheckUnderline
                                                              : QTextCharFormat::WaveUnderline);
  } else {
    // Taking a mark away leaves the user's own underline: the spelling underline becomes none, the
    // wave becomes single.
    f.setUnderlineStyle(style == QTextCharFormat::SpellCheckUnderline || style == QTextCharFormat::NoUnderline
                            ? QTextCharFormat::NoUnderline
                            : QTextCharFormat::SingleUnderline);
  }
  if (flag && f.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
    f.setUnderlineColor(kRed);
  // Merging touches only the underline properties; weight, slant and colour of each run stay as
  // they were.
  cursor.mergeCharFormat(f);
}

// The first selected character decides for the whole selection: if it is bold, all of it becomes
// normal, even parts that already were. Without a selection only the format for the next typed
// text changes.
void CRichTextEdit::toggleSelectionFormat(int what) {
  QTextCursor cursor = textCursor();
  QTextCursor first(document());
  first.setPosition(cursor.hasSelection() ? cursor.selectionStart() + 1 : cursor.position());
  const QTextCharFormat current = cursor.hasSelection() ? first.charFormat() : currentCharFormat();
  QTextCharFormat f;
  if (what == ID_RT_BOLD) f.setFontWeight(current.fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
  else f.setFontItalic(!current.fontItalic());
  mergeCurrentCharFormat(f);
}

void CRichTextEdit::toggleSelectionUnderline() {
  QTextCursor cursor = textCursor();
  QTextCursor first(document());
  first.setPosition(cursor.hasSelection() ? cursor.selectionStart() + 1 : cursor.position());
  const QTextCharFormat current = cursor.hasSelection() ? first.charFormat() : currentCharFormat();
  const auto style = current.underlineStyle();
  QTextCharFormat f;
  // A spelling mark is no underline of the user's, so the command on a marked word turns underline
  // on and does not just clear the mark.
  const bool realUnderline = style != QTextCharFormat::NoUnderline &&
                             style != QTextCharFormat::SpellCheckUnderline &&
                             style != QTextCharFormat::WaveUnderline;
  f.setUnderlineStyle(realUnderline ? QTextCharFormat::NoUnderline : QTextCharFormat::SingleUnderline);
  mergeCurrentCharFormat(f);
}

void CRichTextEdit::reverseSelectionCase() {
  QTextCursor selection = textCursor();
  if (!selection.hasSelection()) return;
  const int start = selection.selectionStart(), end = selection.selectionEnd();
  // Letters change in place, run by run, each run keeping its own format;
  // paragraph breaks and every other character stay as they are. The runs
  // are collected first: rewriting a run may split or join the fragments.
  struct Run {
    int from, to;
    QString text;
    QTextCharFormat format;
  };
  std::vector<Run> runs;
  // Selection ends are exclusive, so a block that starts exactly at the end is left out.
  for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      // Clips the fragment to the selection: a fragment from 10 to 20 with 15 to 30 selected gives
      // the run 15 to 20.
      const int from = std::max(frag.position(), start);
      const int to = std::min(frag.position() + frag.length(), end);
      if (from >= to) continue;
      QString text = frag.text().mid(from - frag.position(), to - from);
      bool changed = false;
      for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') c = QChar(char16_t(u - u'A' + u'a'));
        else if (u >= u'a' && u <= u'z') c = QChar(char16_t(u - u'a' + u'A'));
        else continue;
        changed = true;
      }
      if (changed) runs.push_back({from, to, text, frag.charFormat()});
    }
  }
  QTextCursor edit(document());
  edit.beginEditBlock();
  // Each run is replaced by text of equal length, so the positions collected earlier stay right
  // for the runs that follow. The edit block makes it one undo step.
  for (const Run& run : runs) {
    edit.setPosition(run.from);
    edit.setPosition(run.to, QTextCursor::KeepAnchor);
    edit.insertText(run.text, run.format);
  }
  edit.endEditBlock();
  // The caret ends after the text, as after a replaced selection.
  QTextCursor caret(document());
  caret.setPosition(end);
  setTextCursor(caret);
}

void CRichTextEdit::setRichTextCaretPos(QPoint pos) {
  const int at = cursorForPosition(pos).position();
  QTextCursor cursor = textCursor();
  // A click strictly inside the selection keeps it, so the menu can act on it. With 5 to 9
  // selected, a click at 7 keeps it, while one at 5 or 9 moves the caret there.
  if (cursor.hasSelection() && cursor.selectionStart() < at && at < cursor.selectionEnd()) return;
  cursor.setPosition(at);
  setTextCursor(cursor);
}

std::string CRichTextEdit::getSuggestions() {
  SpellEngine* engine = spellEngine();
  if (!engine) return {};
  QTextCursor cursor = textCursor();
  int start = cursor.selectionStart(), end = cursor.selectionEnd();
  // Unlike spellCheck, which looks only backwards, this widens in both directions, because a right
  // click may land in the middle of the word.
  if (!cursor.hasSelection()) {
    const QTextBlock block = document()->findBlock(cursor.position());
    const QString text = block.text();
    int s = cursor.position() - block.position(), e = s;
    while (s > 0 && isWordChar(text.at(s - 1))) --s;
    while (e < text.size() && isWordChar(text.at(e))) ++e;
    start = block.position() + s;
    end = block.position() + e;
  }
  // An empty range or one longer than 80 characters gets no suggestions.
  if (end <= start || end - start > 80) return {};
  QTextCursor first(document());
  first.setPosition(start + 1);
  // The engine is asked only about a word already marked; an unmarked one returns empty, and
  // createContextMenu then builds the normal menu.
  if (!isSpellingMark(first.charFormat())) return {};
  QTextCursor range(document());
  range.setPosition(start);
  range.setPosition(end, QTextCursor::KeepAnchor);
  std::string word = utf8ToCp1252(range.selectedText().toStdString());
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
  if (word.empty() || word[0] == '\r') return {};
  char buffer[244] = {};
  int16_t scores[3] = {};
  const int16_t n = engine->suggest(engine->currentHandle(), word, engine->suggestionDepth(), buffer,
                                    int(sizeof buffer), scores, 3);
  if (n < 0) return {};
  return joinSuggestions(buffer, sizeof buffer);
}

std::unique_ptr<QMenu> CRichTextEdit::createContextMenu(QPoint pos) {
  if (pos.x() < 0 || pos.y() < 0) pos = rect().center();
  int menuId = shortMenu_ ? kRichMenuShort : kRichMenuFull;
  // Must come before getSuggestions, which reads the word at the caret this call has just placed.
  setRichTextCaretPos(pos);
  std::string suggestions[3];
  if (!isReadOnly()) {
    const std::string answer = getSuggestions();
    if (!answer.empty()) {
      menuId = kRichMenuSpelling;
      size_t from = 0;
      // Splits at the bars, at most three parts. For "cat|cot" the first pass takes "cat" and
      // moves from to 4, the second finds no bar, takes "cot" and stops, leaving the third entry
      // empty.
      for (int i = 0; i < 3; ++i) {
        const size_t bar = answer.find('|', from);
        suggestions[i] = answer.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
    }
  }
  // Owned by the caller alone (no parent), so it may outlive the field.
  auto menu = std::make_unique<QMenu>();
  auto add = [&menu](const MenuItem& item) {
    if (!item.id) {
      menu->addSeparator();
      return;
    }
    QAction* a = menu->addAction(QString::fromLatin1(item.text));
    a->setData(item.id);
  };
  if (menuId == kRichMenuSpelling) {
    for (const MenuItem& item : kMenu403) add(item);
  } else {
    for (const MenuItem& item : kMenu339) {
      if (menuId == kRichMenuShort && (item.id == ID_RT_REVERSE_CASE || item.id == ID_RT_PREV_DESC ||
                                       item.id == ID_RT_DATETIME || item.id == ID_RT_EDIT_MACRO))
        continue;
      add(item);
    }
  }
  // Suggestions go on top, first suggestion first.
  if (!suggestions[0].empty()) {
    // The separator goes in before the suggestions, so each item then inserted at the top lands
    // above it.
    QAction* top = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    QAction* sep = new QAction(menu.get());
    sep->setSeparator(true);
    menu->insertAction(top, sep);
  }
  const bool none = suggestions[0] == "No Suggestions" && suggestions[1] == "No Suggestions" &&
                    suggestions[2] == "No Suggestions";
  if (!suggestions[0].empty() && none) {
    QAction* top = menu->actions().first();
    QAction* a = new QAction(QStringLiteral("No Suggestions"), menu.get());
    a->setData(int(ID_RT_NO_SUGGESTIONS));
    menu->insertAction(top, a);
  } else if (!none) {
    // Runs backwards because every insertion goes to the top: the first suggestion is inserted
    // last and ends up first. The ids follow the index, so ID_RT_SUGGEST1 + i names the matching
    // entry.
    for (int i = 2; i >= 0; --i) {
      if (suggestions[i].empty()) continue;
      QAction* top = menu->actions().first();
      QAction* a = new QAction(toQt(suggestions[i]), menu.get());
      a->setData(ID_RT_SUGGEST1 + i);
      menu->insertAction(top, a);
    }
  }
  // Applies to the spelling menu as well, so a short field offers suggestions without the spelling
  // commands.
  if (shortMenu_)
    for (int id : {int(ID_RT_SPELL_CHECK), int(ID_RT_SPELL_WORDS), int(ID_RT_SPELL_OPTIONS)})
      removeMenuItem(menu.get(), id);
  if (allowed_ == 0)
    for (int id : {int(ID_RT_BOLD), int(ID_RT_ITALIC), int(ID_RT_UNDERLINE), int(ID_RT_STMT_COMMENT),
                   int(ID_RT_CLEAR_ATTRS)})
      removeMenuItem(menu.get(), id);
  if (isReadOnly()) removeMenuItem(menu.get(), ID_RT_REVERSE_CASE);
  const bool hasSel = textCursor().hasSelection();
  for (int id : {int(ID_RT_CUT), int(ID_RT_COPY), int(ID_RT_REVERSE_CASE)})
    if (QAction* a = findAction(menu.get(), id)) a->setEnabled(hasSel);
  if (QAction* a = findAction(menu.get(), ID_RT_MACRO_EXPAND)) {
    a->setEnabled(macrosEnabled_);
    a->setCheckable(true);
    // The tick needs both switches: with macros disabled for the field the item is grey and
    // unticked, whatever the auto-expand setting.
    a->setChecked(macrosEnabled_ && autoExpand_);
  }
  lastMenu_ = menuId;
  return menu;
}

void CRichTextEdit::contextMenuEvent(QContextMenuEvent* e) {
  // A keyboard request has no useful mouse point; the negative position makes createContextMenu
  // use the centre of the field.
  const QPoint pos = e->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : e->pos();
  std::unique_ptr<QMenu> menu = createContextMenu(pos);
  // exec returns null when the menu is dismissed. The chosen action belongs to the menu, so the
  // menu has to live until the id has been read.
  if (QAction* chosen = menu->exec(e->globalPos())) onCommand(chosen->data().toInt());
}

// Formatting, clipboard and case commands are carried out here. Everything else, including picked
// suggestions, Ignore, Add and Find, goes to the hook with the control id, so the receiver knows
// which field asked.
void CRichTextEdit::onCommand(int id) {
  switch (id) {
    case ID_RT_CUT: macro_.reset(); cut(); break;
    case ID_RT_COPY: macro_.reset(); copy(); break;
    case ID_RT_PASTE: macro_.reset(); paste(); break;
    case ID_RT_BOLD: toggleSelectionFormat(ID_RT_BOLD); break;
    case ID_RT_ITALIC: toggleSelectionFormat(ID_RT_ITALIC); break;
    case ID_RT_UNDERLINE: toggleSelectionUnderline(); break;
    case ID_RT_SELECT_ALL: selectAll(); break;
    case ID_RT_MACRO_EXPAND: setAutoExpand(!autoExpand_); break;
    case ID_RT_CLEAR_ATTRS: {
      QTextCharFormat f;
      f.setFontWeight(QFont::Normal);
      f.setFontItalic(false);
      f.setUnderlineStyle(QTextCharFormat::NoUnderline);
      f.clearForeground();
      QTextCursor c = textCursor();
      if (c.hasSelection()) c.mergeCharFormat(f);
      mergeCurrentCharFormat(f);
      // Merging can add or override properties but not remove one, so the merge above leaves red
      // in place. Setting a complete format without a foreground is what takes it off; with a
      // selection, QTextEdit applies that format to the selected text too.
      QTextCharFormat plain = currentCharFormat();
      plain.clearForeground();
      setCurrentCharFormat(plain);
      break;
    }
    case ID_RT_REVERSE_CASE: reverseSelectionCase(); break;
    default: routeMenuCommand(id, controlId_); break;
  }
}

void CRichTextEdit::updateLinks() {
  // Case does not matter in the scheme, and an address runs on until a blank, an angle bracket or
  // a double quote. Being static, the pattern is compiled once for all fields.
  static const QRegularExpression kLink(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
  links_.clear();
  QList<QTextEdit::ExtraSelection> marks;
  // Plain text has one character for each paragraph break, just as the document counts it, so
  // match offsets serve directly as document positions.
  const QString text = document()->toPlainText();
  for (auto it = kLink.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const int start = int(m.capturedStart()), end = int(m.capturedEnd());
    links_.emplace_back(start, end);
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(document());
    mark.cursor.setPosition(start);
    mark.cursor.setPosition(end, QTextCursor::KeepAnchor);
    mark.format.setForeground(QColor(0, 0, 255));
    mark.format.setFontUnderline(true);
    marks.append(mark);
  }
  // Extra selections are only painted, not stored in the document, so the blue underline never
  // turns up in documentVrx as an underline attribute.
  setExtraSelections(marks);
}

void CRichTextEdit::openLinkAt(int position) {
  for (const auto& [start, end] : links_) {
    // Ranges are half open: a link from 5 to 12 answers to positions 5 through 11.
    if (position < start || position >= end) continue;
    const QString text = document()->toPlainText().mid(start, end - start);
    // Stored and mirrored text may name anything: only web and mail
    // addresses are opened, never a program or a file.
    const std::optional<QUrl> target = safeLinkTarget(text);
    if (!target) return;
    // Setting an opener returns the previous one, so the current opener is read by swapping in
    // null and putting it straight back. Without an opener the desktop's handler gets the address.
    LinkOpener opener = setLinkOpener(nullptr);
    setLinkOpener(opener);
    if (opener) opener(*target);
    else QDesktopServices::openUrl(*target);
    return;
  }
}

void CRichTextEdit::mousePressEvent(QMouseEvent* e) {
  // A click moves the caret, so a half-typed macro name no longer ends there.
  macro_.reset();
  QTextEdit::mousePressEvent(e);
  if (e->button() != Qt::LeftButton) return;
  // Only a click on the text itself, not beside it.
  const QPointF at = e->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const int pos = document()->documentLayout()->hitTest(at, Qt::ExactHit);
  if (pos >= 0) openLinkAt(pos);
}

}  // namespace vr
