// CRichTextEdit: the suite's rich-text field on QTextEdit. It shows and
// edits VRX text (vrrtf.h): bold, italic, underline and red, CR LF between
// paragraphs, Windows-1252 bytes. Pastes are filtered, typed text macros
// expand, spelling is checked as the user types when a host has supplied an
// engine (vrspell.h), and http, https and mailto addresses in the text are
// shown as links that a left click opens through CLabel's opener.
//
// The spelling mark is Qt's spell-check underline and is never underline in
// VRX text; a word the user underlined and that is misspelled carries the
// wave underline, which is.
#pragma once

#include <QPoint>
#include <QTextCharFormat>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls/ctlcore/vrrtf.h"

class QMenu;
class QMimeData;

namespace vr {

// Commands of the field's context menus.
enum : int {
  ID_RT_CUT = 57635, ID_RT_COPY = 57634, ID_RT_PASTE = 57637, ID_RT_BOLD = 33008,
  ID_RT_ITALIC = 33009, ID_RT_UNDERLINE = 33010, ID_RT_STMT_COMMENT = 33011, ID_RT_MACRO_LOOKUP = 33012,
  ID_RT_PREV_DESC = 33015, ID_RT_EDIT_MACRO = 33016, ID_RT_DATETIME = 33018, ID_RT_FIND = 33021,
  ID_RT_SELECT_ALL = 33027, ID_RT_MACRO_EXPAND = 33028, ID_RT_CLEAR_ATTRS = 33029,
  ID_RT_REVERSE_CASE = 33030, ID_RT_SPELL_CHECK = 33064, ID_RT_SPELL_WORDS = 33065,
  ID_RT_SPELL_OPTIONS = 33067, ID_RT_SUGGEST1 = 33085, ID_RT_SUGGEST2 = 33086,
  ID_RT_SUGGEST3 = 33087, ID_RT_NO_SUGGESTIONS = 33088, ID_RT_SPELL_IGNORE = 33089,
  ID_RT_SPELL_ADD = 33090
};
// The context menus: full, short, spelling.
enum : int { kRichMenuFull = 339, kRichMenuShort = 340, kRichMenuSpelling = 403 };

class CRichTextEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit CRichTextEdit(QWidget* parent = nullptr, int controlId = -1);
  ~CRichTextEdit() override;

  // Replaces the content with VRX text.
  void setText(const std::string& vrx);
  // The content: VRX text cleaned up (raw false) or the RTF of that text
  // (raw true). Valid until the next call.
  const std::string& getText(bool raw);
  // Replaces the selection with VRX text, without the attributes the
  // allowed-attributes mask forbids.
  void replaceSelectedText(const std::string& vrx);
  // Replaces the selection with plain text.
  void injectKeystrokes(const std::string& text);

  uint32_t allowedAttributes() const { return allowed_; }
  void setAllowedAttributes(uint32_t mask) { allowed_ = mask; }
  bool shortMenu() const { return shortMenu_; }
  void setShortMenu(bool on) { shortMenu_ = on; }
  bool macrosEnabled() const { return macrosEnabled_; }
  void setMacrosEnabled(bool on) { macrosEnabled_ = on; }
  bool autoExpand() const { return autoExpand_; }
  // Sets this field's and the process-wide auto-expand setting.
  void setAutoExpand(bool on);
  void setSpellAsYouType(bool on) { spellAsYouType_ = on; }
  int controlId() const { return controlId_; }
  int typedMacroLength() const { return macro_.typedLength(); }

  // The context menu for a point in the field (keyboard: the centre). Moves
  // the caret as a right click does; lastMenuId() tells which menu it is.
  // Each command carries its id in the action's data.
  std::unique_ptr<QMenu> createContextMenu(QPoint pos);
  int lastMenuId() const { return lastMenu_; }
  // Carries out a menu command: the field's own, others go to the routing
  // hook (routeMenuCommand).
  void onCommand(int id);
  // The suggestions for the marked word at the caret or selection, "|"
  // separated; empty without an engine or a mark.
  std::string getSuggestions();

  // The link ranges currently shown (start, end) in document positions.
  std::vector<std::pair<int, int>> linkRanges() const { return links_; }

  // Formatting commands on the selection.
  void toggleSelectionFormat(int what);  // ID_RT_BOLD or ID_RT_ITALIC
  void toggleSelectionUnderline();
  // Swaps the case of the selected letters A-Z and a-z, keeping every
  // run's format and the paragraph breaks.
  void reverseSelectionCase();
  void flagAsMisspelled(bool flag);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  QTextCharFormat insertVrx(QTextCursor& cursor, const std::string& vrx);
  std::string documentVrx() const;
  void checkContentBytes();
  void expandMacro(int ch, bool ctrlHeld);
  void spellCheck(int ch);
  void resetTypingFormat();
  void setRichTextCaretPos(QPoint pos);
  void updateLinks();
  void openLinkAt(int position);

  int controlId_;
  std::string header_;
  std::string defaultFormat_;
  std::string vrxBuffer_;
  std::string rtfBuffer_;
  uint32_t allowed_ = kAllowAll;
  bool shortMenu_ = false;
  bool macrosEnabled_ = true;
  bool spellAsYouType_ = true;
  bool autoExpand_;
  bool injecting_ = false;
  bool macroExpanded_ = false;
  MacroTyping macro_;
  int16_t lexicon_ = 0;
  bool haveLexicon_ = false;
  int lastMenu_ = 0;
  std::vector<std::pair<int, int>> links_;
};

}  // namespace vr
