// The typed edits on Qt, offscreen: typing, input-method commits, paste, a
// refused drop, the lookup button beside its edit, the pop-up calculator,
// and help through a recording backend.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "support/testpaths.h"
#include "tests/controls/ctltest.h"
#include "ui/uitestutil.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrshareddlg.h"
#include "ui/controls/vrmsgboxdlg.h"
#include "ui/controls/vrtypededit.h"
#include "ui/controls/ctlcore/vrdatelookups.h"

namespace vr {
namespace {

using test::BeepRecorder;

using test::ensureApp;

// A key press and release, as the keyboard sends them.
void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  // Both events are sent, not posted, so the widget has handled them by the time this returns.
  QKeyEvent press(QEvent::KeyPress, k, mods, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, mods, text);
  QApplication::sendEvent(w, &release);
}
// Each character typed in turn.
void keys(QWidget* w, const char* text) {
  for (const char* p = text; *p; ++p) {
    const QChar c = QChar::fromLatin1(*p);
    // Qt's codes for letter keys are the upper-case characters, so "a" goes out as the A key with
    // the text "a".
    int k = c.toUpper().unicode();
    if (*p == ' ') k = Qt::Key_Space;
    key(w, k, Qt::NoModifier, QString(c));
  }
}

// Gives each test a fresh, visible host window. The edits are its children, so they go away with
// it and a test need not delete them. They must be shown and focused in a visible window to behave
// as they do for a user.
class QtEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    host_ = std::make_unique<QWidget>();
    host_->resize(400, 300);
    host_->show();
  }
  void TearDown() override { host_.reset(); }

  template <typename T>
  T* make() {
    // The host owns the edit. Every edit gets the same place, so a test that makes two has them
    // overlap.
    auto* e = new T(host_.get());
    e->setGeometry(10, 10, 120, 22);
    e->show();
    e->setFocus();
    return e;
  }
  static void commit(QWidget* w, const QString& s) {
    // Text from an input method arrives without any key event, so this reaches the edit by another
    // way than key() and shows that both apply the same rules.
    QInputMethodEvent ev;
    ev.setCommitString(s);
    QApplication::sendEvent(w, &ev);
  }

  std::unique_ptr<QWidget> host_;
};

TEST_F(QtEdits, NumberTypingPasteAndChangeNotice) {
  BeepRecorder beeps;
  auto* e = make<CNumEdit>();
  e->num().setLength(9.2);
  e->setWindowText("0");
  e->setCursorPosition(0);
  int changes = 0;
  QObject::connect(e, &TypedLineEdit::changed, [&] { ++changes; });
  keys(e, "1234");
  EXPECT_EQ(e->text(), "1,234.00");
  // The cursor stands behind the typed 4: the separator counts, so "1,234" puts it at 5, before
  // the decimal point.
  EXPECT_EQ(e->cursorPosition(), 5);
  EXPECT_EQ(changes, 0);  // posted, not sent
  QApplication::processEvents();
  // One notice for each of the four typed characters; they are not merged although they wait in
  // the queue together.
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(e->plainText(), "1234.00");
  commit(e, QStringLiteral("\u00e9"));  // a character above 126
  // The count starts again after each take, so every refused input below must beep exactly once.
  EXPECT_EQ(beeps.take(), 1);
  commit(e, QStringLiteral("\u4e2d"));  // no Windows-1252 byte at all
  EXPECT_EQ(beeps.take(), 1);
  e->selectAll();
  // One bad character refuses the whole paste: neither "12" nor an empty field replaces the
  // selected text.
  QApplication::clipboard()->setText(QStringLiteral("12a"));
  key(e, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(e->text(), "1,234.00");
  EXPECT_EQ(beeps.take(), 1);
  e->selectAll();
  // A currency sign is dropped instead of refused, and the 5 gets its two decimals.
  QApplication::clipboard()->setText(QStringLiteral("$5"));
  key(e, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(e->text(), "5.00");
}

TEST_F(QtEdits, DropsAreRefused) {
  auto* e = make<CStrEdit>();
  e->setWindowText("keep");
  EXPECT_FALSE(e->acceptDrops());
  QMimeData mime;
  mime.setText(QStringLiteral("dropped"));
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(e, &enter);
  EXPECT_FALSE(enter.isAccepted());
  // The drop is sent even though the enter was refused, to show that the text holds in that case
  // as well.
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(e, &drop);
  EXPECT_EQ(e->text(), "keep");
}

// One kind of edit with its starting text, the keys typed into it, the text then committed by an
// input method, and what the edit must show after both.
struct TypedCase {
  const char* name;
  std::function<TypedLineEdit*(QWidget*)> make;
  const char* start;
  const char* keys;
  const char* commitText;
  const char* want;
};

class QtTyped : public QtEdits, public ::testing::WithParamInterface<int> {};

TEST_F(QtEdits, EveryTypedEditTypesAndTakesInputMethodCommits) {
  test::FixedToday today(2009, 6, 10);
  BeepRecorder beeps;
  const std::vector<TypedCase> cases = {
      {"date", [](QWidget* p) { return new CDateEdit(p); }, "mm/dd/yyyy", "12", "31", "1231"},
      {"time", [](QWidget* p) { return new CTimeEdit(p); }, "", "93", "0", "930"},
      {"span", [](QWidget* p) { return new CTimeSpanEdit(p); }, "", "2h", "15m", "2h15m"},
      {"bool", [](QWidget* p) {
         auto* b = new CBoolEdit(p);
         b->boolean().longForm = true;
         return b;
       }, "No", "y", " ", "No"},
      {"char", [](QWidget* p) {
         auto* c = new CCharEdit(p);
         c->character().validChars = "ABC";
         return c;
       }, "A", "B", "C", "C"},
      {"str", [](QWidget* p) { return new CStrEdit(p); }, "", "ab", "c", "abc"},
      {"phone", [](QWidget* p) { return new PhoneEdit(p); }, "", "555", "-1", "555-1"},
  };
  // In the date case "12" is typed over the selected mask and "31" is committed, which gives
  // "1231" with no slashes yet. The char case holds one character, so B replaces A and then C
  // replaces B. The bool case starts at "No" and is back there after "y" and a space.
  for (const TypedCase& c : cases) {
    TypedLineEdit* e = c.make(host_.get());
    e->setGeometry(10, 10, 120, 22);
    e->show();
    e->setFocus();
    e->setWindowText(c.start);
    e->setCursorPosition(static_cast<int>(std::strlen(c.start)));
    // Typing has to replace the date mask; with the cursor at its end the digits would meet the
    // mask's own characters.
    if (std::string(c.name) == "date") e->selectAll();
    keys(e, c.keys);
    commit(e, QString::fromLatin1(c.commitText));
    EXPECT_EQ(e->text().toStdString(), c.want) << c.name;
    commit(e, QStringLiteral("\u00e9"));
    EXPECT_EQ(e->text().toStdString(), c.want) << c.name;
    // The count covers the whole case, so it also shows that none of the accepted keys and commits
    // beeped.
    EXPECT_EQ(beeps.take(), 1) << c.name;
    // The next edit takes the same place in the same host, so this one goes first.
    delete e;
  }
}

TEST_F(QtEdits, LookupButtonFollowsItsEdit) {
  auto* e = make<CDateEdit>();
  CStdLookupButton* b = e->lookupButton();
  ASSERT_NE(b, nullptr);
  // Without a focus policy the button can be clicked while the edit keeps the focus.
  EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
  auto check = [&] {
    // QRect's right() is the last pixel inside, so one more is the first free pixel and the other
    // 2 are the gap. An edit at 10 that is 120 wide ends at 129, and its button starts at 132.
    EXPECT_EQ(b->geometry().left(), e->geometry().right() + 1 + 2);
    EXPECT_EQ(b->geometry().top(), e->geometry().top());
    EXPECT_EQ(b->geometry().height(), e->geometry().height());
    EXPECT_EQ(b->geometry().width(), b->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  };
  check();
  e->move(40, 60);
  check();
  e->resize(200, 30);
  check();
  e->hide();
  EXPECT_FALSE(b->isVisible());
  e->show();
  EXPECT_TRUE(b->isVisible());
  // No calendar is registered: the button stays disabled.
  EXPECT_FALSE(b->isEnabled());
  struct Lookups : DateLookups {
    std::optional<int32_t> runCalendar(int32_t, QWidget*) override { return 2455000; }
    std::optional<int32_t> runCalculator(int32_t) override { return std::nullopt; }
  } lookups;
  DateLookups* before = setDateLookups(&lookups);
  // The button was left disabled while there was no calendar. The change of state and the key
  // press give the edit occasion to look again now that one is registered.
  e->setEnabled(false);
  e->setEnabled(true);
  key(e, Qt::Key_Right);
  EXPECT_TRUE(b->isEnabled());
  // Alt+Down runs the lookup from the keyboard; day 2455000 is June 17, 2009.
  key(e, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(e->text(), "06/17/2009");
  e->setEnabled(false);
  EXPECT_FALSE(b->isEnabled());
  // The registered object is local to this test, so the earlier one has to be back before the test
  // ends.
  setDateLookups(before);
  auto* phone = make<PhoneEdit>();
  EXPECT_FALSE(phone->lookupButton()->isEnabled());
}

// Deleting an edit with a lookup button takes the button away with it: off
// the screen at once, not answering for the edit any more, then gone.
TEST_F(QtEdits, LookupButtonGoesWithItsEdit) {
  struct Case {
    const char* name;
    std::function<TypedLineEdit*(QWidget*)> make;
  } cases[] = {
      {"Date", [](QWidget* p) { return new CDateEdit(p); }},
      {"Phone", [](QWidget* p) { return new PhoneEdit(p); }},
      {"Email", [](QWidget* p) { return new EmailEdit(p); }},
      {"Generic", [](QWidget* p) { return new GenericLookupEdit(p); }},
      {"Folder", [](QWidget* p) { return new CDirEdit(p); }},
      {"Reminder", [](QWidget* p) { return new ReminderDateEdit(p); }},
  };
  for (const Case& c : cases) {
    TypedLineEdit* e = c.make(host_.get());
    e->setGeometry(10, 10, 120, 22);
    e->show();
    // A QPointer turns null when its object is destroyed, which tells a deleted button from one
    // that still waits for deletion.
    QPointer<CStdLookupButton> b = e->lookupButton();
    ASSERT_NE(b, nullptr) << c.name;
    ASSERT_TRUE(b->isVisible()) << c.name;
    ASSERT_EQ(b->editWindow(), e) << c.name;
    delete e;
    // The button may be gone already or be waiting for its deferred deletion. While it waits, it
    // must be hidden and must not point to the deleted edit.
    if (b != nullptr) {
      EXPECT_FALSE(b->isVisible()) << c.name;
      EXPECT_EQ(b->editWindow(), nullptr) << c.name;
    }
    // No event loop runs here, so the deferred deletions have to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(b, nullptr) << c.name;
    EXPECT_TRUE(host_->findChildren<CStdLookupButton*>().isEmpty()) << c.name;
  }
  // The other way round: a button deleted first leaves an edit that still
  // moves, hides and changes state.
  auto* e = make<CDateEdit>();
  // The edit must notice that its button is gone and return null. The calls after this have no
  // checks of their own; they pass by not touching the deleted button.
  delete e->lookupButton();
  EXPECT_EQ(e->lookupButton(), nullptr);
  e->move(30, 40);
  e->setEnabled(false);
  e->hide();
  e->show();
}

// A parent window that answers the generic lookup itself, counts how often it was asked and
// returns what the test sets.
class LookupHost : public QWidget, public GenericLookupHost {
 public:
  int answer = 0;
  int asked = 0;
  int onGenericLookup(QWidget*) override {
    ++asked;
    return answer;
  }
};

TEST_F(QtEdits, GenericLookupAsksItsParent) {
  LookupHost host;
  host.resize(300, 200);
  auto* e = new GenericLookupEdit(&host);
  auto* next = new QLineEdit(&host);
  e->setGeometry(10, 10, 100, 22);
  next->setGeometry(10, 50, 100, 22);
  e->advanceAfterLookup = true;
  host.show();
  // A widget has the focus only within the active window, so hasFocus below depends on this.
  QApplication::setActiveWindow(&host);
  e->setFocus();
  e->lookupButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(host.asked, 1);
  // The host answered 0, so the focus stays in the edit although advanceAfterLookup is set and
  // another edit follows.
  EXPECT_TRUE(e->hasFocus());
  e->setEnabled(false);
  EXPECT_FALSE(e->lookupButton()->isEnabled());
  e->hide();
  EXPECT_FALSE(e->lookupButton()->isVisible());
}

TEST_F(QtEdits, CalculatorOpensOnPlusAndWritesBackWhenClickedAway) {
  auto* e = make<CNumEdit>();
  e->num().setLength(9.2);
  e->setValue(100);
  // Position 6 is the end of "100.00", where an operator can follow the number.
  e->setCursorPosition(6);
  keys(e, "+");
  CNumCalc* calc = e->calculator();
  ASSERT_NE(calc, nullptr);
  EXPECT_TRUE(calc->isVisible());
  // The field's value is already the first operand: 100 + 50 gives 150.00.
  keys(calc->entryLine(), "50=");
  EXPECT_EQ(calc->entryLine()->text(), "150.00");
  EXPECT_EQ(calc->height(), 37 + 15 * 3);
  QPointer<CNumCalc> alive = calc;
  // A click outside the popup closes it.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(-20, -20), calc->mapToGlobal(QPointF(-20, -20)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(calc, &press);
  QApplication::processEvents();
  // The popup is deleted later, not inside its own mouse event, so the deletion is delivered here
  // before the pointer is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(e->text(), "150.00");
  EXPECT_TRUE(alive.isNull());
}

TEST_F(QtEdits, CalculatorEscLeavesTheField) {
  auto* e = make<CNumEdit>();
  e->num().setLength(9.2);
  e->setValue(7);
  e->setCursorPosition(4);
  keys(e, "*");
  ASSERT_NE(e->calculator(), nullptr);
  keys(e->calculator()->entryLine(), "3");
  // Escape goes to the popup itself while 7 * 3 is still open. Nothing is worked out or written
  // back, so the field shows neither 3 nor 21.
  key(e->calculator(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(e->text(), "7.00");
}

// ---- help ----

struct RecordingBackend : HelpBackend {
  std::vector<std::string> opened;
  uintptr_t openPage(const std::string& path) override {
    // Only the file name is kept, so the checks do not depend on where the pages lie.
    opened.push_back(std::filesystem::path(path).filename().string());
    // Any value but 0 counts as an opened page, which the tests see as DisplayHelpTopic's result.
    return 1;
  }
};

// Adds a help setup to the edits' fixture: the program path points to the folder with the built
// pages, and opened pages are recorded instead of shown. The path reader, the cached path, the
// backend and the message box handler are shared by the whole process, so TearDown resets them all
// for later tests.
class QtHelp : public QtEdits {
 protected:
  void SetUp() override {
    QtEdits::SetUp();
    // The pages the build puts beside the program.
    setProgramPathReader([] { return std::string(vrTestEngineDir()) + "/vrconv15"; });
    // The cache is cleared after the reader is set; otherwise a help path found by an earlier test
    // could still be used.
    resetHelpPathCache();
    previous_ = setHelpBackend(&backend_);
  }
  void TearDown() override {
    // The backend is a member of this fixture, so it must be unregistered before the fixture is
    // destroyed.
    setHelpBackend(previous_);
    setProgramPathReader(nullptr);
    resetHelpPathCache();
    setMsgBoxHelpHandler(nullptr);
    QtEdits::TearDown();
  }
  RecordingBackend backend_;
  HelpBackend* previous_ = nullptr;
};

TEST_F(QtHelp, EveryTopicThisProgramPassesHasAPage) {
  for (uint32_t topic : {1126u, 131178u, 131179u, 131372u}) {
    EXPECT_NE(DisplayHelpTopic(host_.get(), topic, HELP_CONTEXT, nullptr, false), 0u) << topic;
  }
  // The index command ignores the need for a topic: 0 opens the keyword page.
  EXPECT_NE(DisplayHelpTopic(host_.get(), 0, HELP_INDEX, nullptr, false), 0u);
  EXPECT_EQ(backend_.opened, (std::vector<std::string>{"1126.html", "131178.html", "131179.html",
                                                        "131372.html", "keywords.html"}));
  // Without a window the call fails, even for a topic that has a page.
  EXPECT_EQ(DisplayHelpTopic(nullptr, 1126, HELP_CONTEXT, nullptr, false), 0u);
}

// The help set as it ships: the pages of the program's topics and the
// contents and index, every link of them to a page of the set, and what the
// pages of the in-use box and of "Before You Convert" tell.
std::string lowered(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(HelpPages, TheSetHoldsThePagesOfThisProgramAndTheyTellWhatToDo) {
  const std::filesystem::path dir = std::filesystem::path(VR_SOURCE_DIR) / "resources" / "help";
  // Reads a page as raw bytes. A page that cannot be opened comes back empty and then fails the
  // searches for its text.
  auto page = [&dir](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // The names are compared as a whole set, so a page too many fails as surely as a missing one.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  // The calculator's page: no amount field of this program opens it.
  EXPECT_EQ(names, (std::set<std::string>{"1126.html", "131178.html", "131179.html", "131372.html", "index.html",
                                          "keywords.html"}));
  for (const std::string& name : names) {
    const std::string text = page(name);
    // Every link target must be exactly the name of a page in the set; a link to another site or
    // to a place within a page would fail. The 6 skips the characters of href=" so that the target
    // runs up to the closing quote.
    for (size_t at = text.find("href=\""); at != std::string::npos; at = text.find("href=\"", at + 1)) {
      const size_t from = at + 6;
      const std::string target = text.substr(from, text.find('"', from) - from);
      EXPECT_EQ(names.count(target), 1u) << name << " links to " << target;
    }
  }
  // The in-use box comes after every product was converted: free the file
  // and retry, or keep the old file; never restore the backup.
  const std::string inUse = page("1126.html");
  for (const char* says : {"close the named program on all workstations, then press Retry",
                           "press Cancel to keep the old program file where it is",
                           "Do not restore the backup"})
    EXPECT_NE(lowered(inUse).find(lowered(says)), std::string::npos) << says;
  EXPECT_EQ(inUse.find("run the conversion again"), std::string::npos);
  // The last page: what the backup is and what skipping it means.
  const std::string before = page("131179.html");
  EXPECT_NE(before.find("<title>Before You Convert"), std::string::npos);
  for (const char* says : {"backup\\vrconv15.arq", "Skip the backup", "offers to restore it",
                           "the only way back to your data as it was is your own backup"})
    EXPECT_NE(before.find(says), std::string::npos) << says;
}

TEST_F(QtHelp, MessageBoxHelpOpensItsTopic) {
  installHelpDisplay();
  // Set again after the install, so the recording backend is in place whatever the install has set
  // up.
  setHelpBackend(&backend_);
  MsgBoxParms parms(2, "Conversion stopped.", MB_OK | 0x4000, "Version 15 Conversion");
  parms.helpTopic = 1126;
  parms.showHelpButton = 1;
  MsgBoxDialog dialog(parms, host_.get());
  // run() blocks until the dialog closes, so the clicks are queued first and happen inside its
  // loop.
  QTimer::singleShot(0, &dialog, [&] {
    for (int n = 1; n <= 8; ++n) {
      QPushButton* b = dialog.button(n);
      // The Help button is found by its text, as its number depends on which buttons the box has;
      // numbers without a button give null.
      if (b != nullptr && b->text().contains("Help")) b->click();
    }
    // Help leaves the box open, so button 1 has to end it or run() would not return.
    dialog.onButton(1);
  });
  dialog.run();
  EXPECT_EQ(backend_.opened, (std::vector<std::string>{"1126.html"}));
}

// The newsletter reminder's context-help button asks for dialog 372's topic;
// this program has no page of its own for it, so the help's default page
// opens.
TEST_F(QtHelp, NewsletterContextHelpAsksForItsDialogsTopic) {
  NewsletterReminderDlg dialog("jsmith", "pw", QPixmap(), host_.get());
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
  // Qt sends this event when the user clicks the question mark in the title bar.
  QEvent enter(QEvent::EnterWhatsThisMode);
  QApplication::sendEvent(&dialog, &enter);
  EXPECT_EQ(backend_.opened, (std::vector<std::string>{"index.html"}));
}

}  // namespace
}  // namespace vr
