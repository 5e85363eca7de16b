// The keystroke engines of the typed edit controls work on a plain edit
// buffer: text (Windows-1252 bytes), a selection, a read-only flag. A key
// goes in; text, caret, beeps and change notices come out. The Qt edits
// (vrtypededit.h) copy their state in, run the engine and copy it back, so
// tests drive the engines without widgets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vr {

// Win32 virtual-key codes the engines understand.
enum : int {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_PRIOR = 0x21,
  VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
  VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E
};
// Modifier state of a key.
enum : uint32_t { KEY_SHIFT = 0x1, KEY_CTRL = 0x2, KEY_ALT = 0x4 };

// The sound of a refused key. Goes to the installed handler (tests record
// it); without one, nothing is heard.
void messageBeep(uint32_t type);
void setMessageBeepHandler(std::function<void(uint32_t type)> handler);

// The process-wide "extended characters allowed" setting: off at start and
// never turned on by this program; character filters refuse codes above 126
// while it is off.
bool extendedCharsAllowed();
void setExtendedCharsAllowed(bool on);

// Commands of an edit's menu that the edit does not handle itself go here
// (id of the command, the edit's control id); nothing happens without one.
void setMenuCommandRouter(std::function<void(int command, int controlId)> router);
void routeMenuCommand(int command, int controlId);

// What the control's own handling did with a key.
enum class KeyResult { Handled, Default };

// A character code as the engines see it: a Windows-1252 byte (0..255), or
// kNoByteChar for a character that has none.
inline constexpr int kNoByteChar = 0x100;

class EditEngine {
 public:
  virtual ~EditEngine();

  const std::string& text() const { return text_; }
  int selStart() const { return selStart_; }
  int selEnd() const { return selEnd_; }
  // Sets the selection (EM_SETSEL); -1 as end selects to the end; both are
  // kept within the text.
  void setSel(int start, int end);
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool on) { readOnly_ = on; }

  // Takes the edit's text and selection as they stand (no reformatting).
  void assign(const std::string& text, int selStart, int selEnd) {
    text_ = text;
    setSel(selStart, selEnd);
  }
  // The edit control's own typing of c (for keys the engine leaves to it).
  void typeDefault(int c) {
    defaultChar(c);
    postChanged();
  }
  // Replaces the text as WM_SETTEXT does (subclasses reformat); the caret
  // goes to the start.
  virtual void setWindowText(const std::string& text);
  // The text as WM_GETTEXT answers it (subclasses give a plain form).
  virtual std::string windowText() const { return text_; }

  // WM_CHAR with a character code (see kNoByteChar).
  virtual KeyResult onChar(int c);
  // WM_KEYDOWN with a virtual key and the modifier state.
  virtual KeyResult onKeyDown(int vk, uint32_t mods);

  // EN_CHANGE notices posted since the last call (the edit sends changed()).
  int takeChanges();
  // The edit's control id, carried by notices and routed commands.
  int controlId() const { return controlId_; }
  void setControlId(int id) { controlId_ = id; }

 protected:
  // Replaces the text without any reformatting.
  void rawSetText(const std::string& text);
  void beep() { messageBeep(0); }
  void postChanged() { ++changes_; }
  // The edit control's default handling of a typed character: replaces the
  // selection, caret after it. Backspace removes the selection or the
  // character before the caret.
  void defaultChar(int c);
  // Default Delete: the selection or the character after the caret.
  void defaultDelete();

  std::string text_;
  int selStart_ = 0;
  int selEnd_ = 0;
  bool readOnly_ = false;
  int changes_ = 0;
  int controlId_ = 0;
};

// Strips the characters of set from the start, then from the end, of text;
// the number removed.
int stripCharsFromOutside(std::string& text, const std::string& set);

}  // namespace vr
