// The program's message-box service: the parameter record of one box, the
// forms callers use, and the plain rules behind the boxes (button sets,
// default buttons, hide-again choices, layout in dialog units, countdown).
//
// Every box goes out through the user-interface service (vr::ui()), so the
// program shows the Qt dialogs (vrmsgboxdlg.h) and tests answer from their
// script. A box whose hide-again choice says "HIDE" is answered here without
// reaching the service.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vrui.h"
#include "ui/controls/vrticks.h"

class QWidget;

namespace vr {

// Own return codes beside the Win32 button ids.
enum : int {
  IDNOTOALL = 1600, IDYESTOALL = 1601, IDCREATE = 1602, IDCREATENEWALL = 1603, IDHELPBUTTON = 9
};
// Default-button flags: the system's four and the program's four for buttons 5 to 8.
enum : uint32_t {
  MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON4 = 0x300, MB_DEFBUTTON5 = 0xC00, MB_DEFBUTTON6 = 0xD00,
  MB_DEFBUTTON7 = 0xE00, MB_DEFBUTTON8 = 0xF00, MB_DEFMASK = 0xF00
};

struct MsgBoxParms {
  uint32_t kind = 0;          // 0 plain, 1 hideable own dialog, 2 own dialog, 3 timed own dialog
  std::string text;           // lines separated by "\n"
  std::string caption;        // empty: the application's name
  uint32_t style = 0;         // MB_ flags: buttons, icon, default button
  QWidget* ownerWnd = nullptr;  // owner window; takes precedence over ownerHwnd
  uintptr_t ownerHwnd = 0;    // owner by native window id
  int32_t helpTopic = 0;
  uint8_t showHelpButton = 0;
  int32_t defaultButton = 1;  // 1 to 8
  uint8_t noIcon = 0;
  uint8_t hideable = 0;
  uint8_t forThisRunOnly = 0;
  const int32_t* shieldButtons = nullptr;
  int32_t shieldCount = 0;
  std::string hideGroup;
  std::string hideName;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  int32_t countdownStart = 0;   // seconds until the default button shows the countdown
  int32_t timeoutSeconds = 30;  // seconds until the default button presses itself
  uint8_t timeoutOnlyWhileLocked = 1;

  MsgBoxParms(uint32_t kind, std::string text, uint32_t style, std::string caption);
  MsgBoxParms(uintptr_t ownerHwnd, uint32_t kind, std::string text, uint32_t style,
              std::string caption);
  // A hideable box (kind 1) with its hide keys.
  MsgBoxParms(std::string hideGroup, std::string hideName, bool currentRunOnly, std::string text,
              uint32_t style, std::string caption);

  // Brings defaultButton and the style's default-button bits into line.
  void checkDefBtn();
};

// The plain system box with no owner.
int MsgBox(const std::string& text, uint32_t style = MB_OK, const std::string& caption = "");
// The plain system box owned by a native window.
int MsgBox(uintptr_t ownerHwnd, const std::string& text, uint32_t style,
           const std::string& caption);
// The box of the record's kind; 2 without a box for an unknown kind or a
// timed box with impossible times.
int MsgBox(const MsgBoxParms& parms);
// Yes/No question; TRUE for Yes.
bool confirmMsg(const std::string& text, const std::string& caption, bool defaultNo);
bool confirmMsg(uintptr_t ownerHwnd, const std::string& text, const std::string& caption,
                bool defaultNo);
// The own dialog with a help topic.
int MsgBoxEx(const std::string& text, uint32_t style, const std::string& caption,
             int32_t helpTopic, int32_t reserved);

// ---- Rules shared by the dialogs and the tests ----

struct MsgButton {
  std::string label;
  int code;
};
// The own dialog's buttons for the style's button bits, Help appended when
// the record asks for it.
std::vector<MsgButton> msgBoxButtons(const MsgBoxParms& parms);
// Code of the default button; 2 when the number is outside the set.
int msgBoxDefaultReturn(const MsgBoxParms& parms);
// Button sets without a Cancel button (Escape and the close box do nothing).
bool msgBoxNoCancel(uint32_t style);

// Sizes and places of the own dialog, in dialog units.
struct DuRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DuRect&) const = default;
};
struct MsgBoxLayout {
  int iconWidth = 0;
  int textLeft = 0;
  int textWidth = 0;
  int textHeight = 0;
  int perRow = 0;
  int minWidth = 0;
  int checkHeight = 0;
  int width = 0;
  int height = 0;
  int buttonsTop = 0;
  std::vector<DuRect> buttons;
  DuRect text;
  DuRect check;  // valid only with hideable
};
// iconWidth: 0 without an icon place, the system icon's width in dialog units,
// or 24 for the program's own icon. leastWidth: the width (dialog units) the
// box needs whatever its text, so that its title bar shows the whole caption.
// A line of text wraps at the widest box (480 units) less the text's left
// edge and the margin. leastTextHeight: the height (dialog units) the text
// takes at least in the dialog's own font, where that needs more lines than
// the measure of 4 units a character gives.
// widest: the widest box, 480 units unless the screen is narrower.
// textBlock: the text's block (width and height in dialog units) as the
// dialog's own font draws it, where that is known: it takes the place of
// the measure below, so that the box is as wide as its text is.
MsgBoxLayout layoutMsgBox(const MsgBoxParms& parms, int iconWidth, int leastWidth = 0, int leastTextHeight = 0,
                          int widest = 480, std::pair<int, int> textBlock = {0, 0});
// Block size of the message text for a usable width (4 units a character,
// 8 a line).
std::pair<int, int> msgBoxTextSize(const std::string& text, int usableWidth);

// Hide-again choices. The in-memory map lives for the run. Choices meant for
// the user's profile go to the profile store when one is installed and are
// kept in memory for the run otherwise.
class HideProfileStore {
 public:
  virtual ~HideProfileStore() = default;
  // The stored value of section/key; false when the user's record is not found.
  virtual bool read(const std::string& section, const std::string& key, std::string* value) = 0;
  virtual bool write(const std::string& section, const std::string& key,
                     const std::string& value) = 0;
};
// Installs the per-user store (not owned; null: none). Returns the previous one.
HideProfileStore* setHideProfileStore(HideProfileStore* store);
// True when a stored choice hides the box.
bool checkHideMsg(const MsgBoxParms& parms);
// Stores the choice of a box that was shown.
void storeHideChoice(const MsgBoxParms& parms, bool showAgain);
// The kind-1 hide keys: "XMSG1_<product>_<group>", "XMSG2_<name>".
void rewriteHideKeys(MsgBoxParms* parms);

// True while the process holds flat-file locks, exclusive record locks or a
// transaction open under a database server's transaction processing: the
// time a timed box counts down by default.
bool processHoldsLocks();
// Whether a timed box runs its countdown: always when the box is not limited
// to lock-holding; else while processHoldsLocks(), but never while a local
// transaction is open.
bool countdownRuns(const MsgBoxParms& parms);

// The countdown of a timed box, on a tick source (monotonic in the program,
// a fake clock in tests).
class Countdown {
 public:
  Countdown(int countdownStart, int timeoutSeconds, int defaultButton, TickSource ticks);
  void start();
  void stop();
  bool running() const { return running_; }
  struct Step {
    bool relabel = false;  // show the remaining seconds on the default button
    int remaining = 0;
    bool press = false;    // press the default button now
  };
  // One timer tick.
  Step tick();

 private:
  int countdownStart_;
  int timeoutSeconds_;
  int defaultButton_;
  TickSource ticks_;
  uint32_t startTick_ = 0;
  bool running_ = false;
};
// The tick source of timed boxes (tests install a fake clock); null restores
// the monotonic clock.
void setMsgBoxTickSource(TickSource ticks);
uint32_t msgBoxTicks();

// Where the Help button and the caption's help ask for a topic; nothing
// happens while none is installed.
void setMsgBoxHelpHandler(std::function<void(int32_t topic)> handler);
void showMsgBoxHelp(int32_t topic);

// What messageBox of the user-interface service understands of a record.
MessageBoxRequest msgBoxSummary(const MsgBoxParms& parms);
// A record from a service request (kind, text, caption, style, timeout).
MsgBoxParms msgBoxFromRequest(const MessageBoxRequest& request);

}  // namespace vr
