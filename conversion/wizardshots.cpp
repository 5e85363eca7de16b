// vrconv15shots <data-folder> <picture-folder>: runs the conversion wizard
// on a data folder by itself and saves a picture of each stage as PNG: the
// first page, the last page, the run at work and the finished run. Every
// box and dialog is a real window on the display; the tool answers each
// with its default button (the restore offer with Yes, the Restore Data
// Files dialog with OK), and so is every dialog the tool does not drive
// itself; a folder with something to convert is converted (with its
// backup). The start is the program's own (conversion/wizardui/vrconvstart.h):
// where the program's checks of the data folder and its files end it, the
// tool ends with exit code 1 after the line "start ended", having changed
// nothing. Each box is said on a line "box: <text>" (its lines joined by
// " | "), each error report on a line "report: <number> <function>: <text>". The restore offer, the restore dialog and the closing box are
// saved from the screen itself (the root window, as a person sees it, cut
// to the wizard and the box), once the screen shows the box's content (its
// text, icon and buttons) as the box draws it, or after a minute; a line "screen: <file> <x> <y> <width> <height>
// <box-file>" gives the box's inside in the picture and the file of the
// box as it draws itself. A run that takes longer than its
// limit ($VRCONV15SHOTS_LIMIT seconds, 240 unless set) ends with a message
// naming the dialog that was up, and exit code 3. For looking at the
// wizard where no one can sit at it; it needs a display (xvfb-run gives
// one). Every text of the pages and boxes pictured that is not shown whole,
// and every window that does not fit the screen's available area (or whose
// least size is larger than that), is named on a line "cut: <picture>
// <widget> <why>", and so is a field that scrolls although every widget it
// holds lies within its view; a field that scrolls on a line "scrolls: <picture>
// <widget>"; "dpi: <n>" gives the text size the desktop asked for and
// "scale: <n>" the device pixel ratio the windows are drawn at.
//
// vrconv15shots --boxes <picture-folder>: shows the largest boxes of the
// program one after another (a list of eighty names, thirty paragraphs, a
// sentence naming a long folder, the longest in-use box, the task file's
// refusals for a copied folder and for another computer's run) in both the
// system box and the program's own, then the Conflicting Activities list
// over two logins of other users (at the size it takes by itself, and with
// a size saved on a larger screen in "VRX.INI"), and saves each from the
// screen as above, with the same "screen:", "cut:" and "scrolls:" lines;
// last the wait box of a start that watches a still line of the run marker,
// with its longest texts (a run killed on this computer before a restart,
// and a run on another computer).
//
// vrconv15shots --wait-boxes <picture-folder>: those wait boxes alone.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel/vrinstmon.h"
#include "filelists/vrfilelists.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrholding.h"
#include "conversion/vrconvstatus.h"
#include "conversion/wizard/vrconvrun.h"
#include "conversion/wizard/vrconvident.h"
#include "conversion/wizard/vrconvsheet.h"
#include "conversion/wizardui/vrconvwizardui.h"
#include "conversion/wizardui/vrconvstart.h"
#include "conversion/wizardui/vrdlganswer.h"
#include "core/vrappstate.h"
#include "core/vrcfg.h"
#include "core/vrenv.h"
#include "core/vrerr.h"
#include "core/vrtemppath.h"
#include "data/vrcfgfile.h"
#include "data/vrctinit.h"
#include "channel/taskremote/vrtaskcmd.h"
#include "platform/vrui.h"
#include "sysconfig/vraccess.h"
#include "core/vrenv.h"
#include "data/vrtaskstate.h"
#include "tasks/vrtaskclient.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskfile.h"
#include "tasks/vrtaskserver.h"
#include "ui/taskdlg/vrtasklistdlg.h"
#include "ui/controls/vrmsgbox.h"
#include "ui/controls/vrpump.h"
#include "ui/controls/vrqtui.h"
#include "ui/dates/vrqdatecalc.h"

namespace {

QString g_pictures;
QWidget* g_sheet = nullptr;
// --boxes: the picture of the box being shown.
const char* g_boxPicture = nullptr;

QString nameOf(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// A rectangle of the screen in the pixels of its picture.
QRect inPixels(const QRect& r, qreal ratio) {
  return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio));
}

// Says on a line "cut: <picture> <widget> <why>" each text the window does
// not show whole: a label lower than its lines need (or narrower than its
// one line), a widget reaching out of its frame or of the window.
void reportCut(QWidget* top, const char* picture) {
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(top) || w->size().isEmpty() || w->isWindow()) continue;
    QString why;
    if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && !l->text().isEmpty()) {
      const int need = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
      if (need > l->height()) why = QStringLiteral("%1 of the %2 pixels its lines need").arg(l->height()).arg(need);
      if (!l->wordWrap() && l->sizeHint().width() > l->width())
        why = QStringLiteral("%1 of the %2 pixels its line needs across").arg(l->width()).arg(l->sizeHint().width());
    } else if (auto* g = qobject_cast<QGroupBox*>(w); g != nullptr && g->minimumSizeHint().height() > g->height()) {
      why = QStringLiteral("%1 of the %2 pixels its contents need").arg(g->height()).arg(g->minimumSizeHint().height());
    }
    // Laid over by a sibling that comes later (and paints over it); a group
    // or frame with the controls it frames laid on it is whole, and so are
    // a list's rows and headings under its own scroll bars (the list keeps
    // its columns clear of them).
    const bool frames = qobject_cast<QGroupBox*>(w) != nullptr ||
                        (qobject_cast<QFrame*>(w) != nullptr && qobject_cast<QLabel*>(w) == nullptr);
    const bool listPart = qobject_cast<QAbstractItemView*>(w->parentWidget()) != nullptr;
    if (why.isEmpty() && w->parentWidget() != nullptr) {
      bool after = false;
      for (QObject* o : w->parentWidget()->children()) {
        auto* sibling = qobject_cast<QWidget*>(o);
        if (sibling == w) after = true;
        if (!after || sibling == nullptr || sibling == w || sibling->isWindow() || !sibling->isVisibleTo(top)) continue;
        if (listPart && qobject_cast<QScrollBar*>(sibling) != nullptr) continue;
        if (sibling->geometry().intersects(w->geometry()) && !(frames && w->geometry().contains(sibling->geometry())))
          why = QStringLiteral("laid over by %1").arg(sibling->objectName().isEmpty()
                                                          ? QString::fromLatin1(sibling->metaObject()->className())
                                                          : sibling->objectName());
      }
    }
    for (QWidget* p = w; why.isEmpty() && p != top && p->parentWidget() != nullptr; p = p->parentWidget()) {
      // The content of a scrolling field is taller than its view: a person
      // scrolls to the rest.
      const QWidget* view = p->parentWidget();
      if (view->parentWidget() != nullptr && qobject_cast<QAbstractScrollArea*>(view->parentWidget()) != nullptr &&
          static_cast<QAbstractScrollArea*>(view->parentWidget())->viewport() == view)
        continue;
      if (!p->parentWidget()->rect().contains(p->geometry()))
        why = QStringLiteral("reaches out of %1").arg(p->parentWidget()->objectName().isEmpty()
                                                          ? QString::fromLatin1(p->parentWidget()->metaObject()->className())
                                                          : p->parentWidget()->objectName());
    }
    if (std::getenv("VRSHOTS_GEOMETRY") != nullptr)
      std::printf("geometry: %s %s %d %d %d %d\n", picture, w->objectName().toLocal8Bit().constData(), w->mapTo(top, QPoint(0, 0)).x(),
                  w->mapTo(top, QPoint(0, 0)).y(), w->width(), w->height());
    if (why.isEmpty()) continue;
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    std::printf("cut: %s %s %s\n", picture, name.toLocal8Bit().constData(), why.toLocal8Bit().constData());
  }
}

// Says on a "cut:" line a window that reaches out of the available area of
// its screen (under a panel or past an edge, where its buttons cannot be
// reached), or that cannot be made small enough to fit it; on a
// "scrolls:" line each field of the window that scrolls.
void reportScreen(QWidget* window, const char* picture) {
  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect work = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  const QString name = nameOf(window);
  auto say = [&](const QString& why) {
    std::printf("cut: %s %s %s\n", picture, name.toLocal8Bit().constData(), why.toLocal8Bit().constData());
  };
  if (!work.contains(frame))
    say(QStringLiteral("reaches out of the screen: %1x%2 at %3,%4 on %5x%6 at %7,%8")
            .arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y())
            .arg(work.width()).arg(work.height()).arg(work.x()).arg(work.y()));
  const QSize least = window->minimumSize() + (frame.size() - window->size());
  if (least.width() > work.width() || least.height() > work.height())
    say(QStringLiteral("cannot be made smaller than %1x%2 on %3x%4")
            .arg(least.width()).arg(least.height()).arg(work.width()).arg(work.height()));
  for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
    if (!area->isVisibleTo(window)) continue;
    const bool scrolls = area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0;
    if (scrolls) std::printf("scrolls: %s %s\n", picture, nameOf(area).toLocal8Bit().constData());
    // A field that scrolls although every widget it holds lies within its
    // view (an empty line of text holds nothing): a scroll bar with nothing
    // to show, the wheel turning to blank space.
    auto* scroll = qobject_cast<QScrollArea*>(area);
    if (!scrolls || scroll == nullptr || scroll->widget() == nullptr) continue;
    QRect held;
    for (QWidget* w : scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const auto* label = qobject_cast<QLabel*>(w);
      if (w->isVisibleTo(scroll->widget()) && (label == nullptr || !label->text().isEmpty()))
        held = held.united(w->geometry());
    }
    // A widget without children (a label of text) holds itself whole.
    if (held.isNull()) held = scroll->widget()->rect();
    const QSize view = scroll->viewport()->size();
    if (held.right() < view.width() && held.bottom() < view.height())
      std::printf("cut: %s %s scrolls although what it holds (%dx%d) lies within its view (%dx%d)\n", picture,
                  nameOf(area).toLocal8Bit().constData(), held.right() + 1, held.bottom() + 1, view.width(),
                  view.height());
  }
}

void picture(const char* name) {
  if (g_sheet == nullptr) return;
  QApplication::processEvents();
  // The sheet grows to its pages' lines and the window manager moves it
  // back onto the screen after the event that asked for it: on a loaded
  // machine the sheet is looked at once its place and size have held for a
  // tenth of a second (three seconds at most).
  for (int i = 0; i < 30; ++i) {
    const QRect was = g_sheet->frameGeometry();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (g_sheet->frameGeometry() == was) break;
  }
  reportCut(g_sheet, name);
  reportScreen(g_sheet, name);
  const QString path = g_pictures + QStringLiteral("/") + QString::fromLatin1(name);
  if (g_sheet->grab().save(path))
    std::printf("saved %s\n", path.toLocal8Bit().constData());
  else
    std::fprintf(stderr, "vrconv15shots: could not save %s\n", path.toLocal8Bit().constData());
}

// The saved screen of a box or dialog, by what it shows; null: none.
const char* screenName(QWidget* dialog) {
  if (g_boxPicture != nullptr &&
      (qobject_cast<QMessageBox*>(dialog) != nullptr || dialog->objectName() == QLatin1String("msgBoxDialog") ||
       dialog->objectName() == QLatin1String("conflictListDialog")))
    return g_boxPicture;
  if (dialog->objectName() == QLatin1String("ConvRestore")) return "wizard-0b-restore.png";
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    if (box->text().startsWith(QLatin1String("A backup of data to be converted has been found")))
      return "wizard-0a-restore-offer.png";
    if (box->text().startsWith(QLatin1String("Data conversion completed"))) return "wizard-4-done.png";
  }
  return nullptr;
}

// The box's own background: the colour most of its rendering has.
QRgb backgroundOf(const QImage& own) {
  std::map<QRgb, int> count;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) ++count[own.pixel(x, y) & 0xFFFFFF];
  QRgb most = 0;
  int mostCount = -1;
  for (const auto& [colour, n] : count) {
    if (n > mostCount) {
      most = colour;
      mostCount = n;
    }
  }
  return most;
}

// The share of the box's content (its rendering but its background: text,
// icon, buttons) that the screen shows at its place; 0 for a box that draws
// its background alone. The background alone would prove nothing: the
// window behind a box not yet on the screen often has the same colour.
double shownShare(const QImage& screen, const QRect& at, const QImage& own) {
  const QRgb background = backgroundOf(own);
  int same = 0, all = 0;
  for (int y = 0; y < own.height(); ++y) {
    for (int x = 0; x < own.width(); ++x) {
      const QRgb mine = own.pixel(x, y) & 0xFFFFFF;
      const QPoint p = at.topLeft() + QPoint(x, y);
      // What lies past the screen's edge is said on a "cut:" line.
      if (mine == background || !screen.rect().contains(p)) continue;
      ++all;
      if ((screen.pixel(p) & 0xFFFFFF) == mine) ++same;
    }
  }
  return all * 100 < own.width() * own.height() ? 0 : static_cast<double>(same) / all;
}

// Saves the screen with the box up (see the top of the file) and, beside
// it as "<name>.box.png", the box as it draws itself; false while the box
// is to be looked at again.
bool saveScreen(QWidget* dialog, const char* name) {
  static QPointer<QWidget> waitingFor;
  static QElapsedTimer since;
  if (waitingFor != dialog) {
    waitingFor = dialog;
    since.start();
  }
  QScreen* screen = dialog->screen() != nullptr ? dialog->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return true;
  // The screen's picture and the box's are in device pixels; the windows'
  // places are not, where the desktop scales them (a device pixel ratio of
  // 2 at 168 dpi and more).
  const QImage shot = screen->grabWindow(0).toImage();
  const QImage own = dialog->grab().toImage();
  const qreal ratio = screen->devicePixelRatio();
  const QPoint origin = screen->geometry().topLeft();
  QRect inside(inPixels(QRect(dialog->mapToGlobal(QPoint(0, 0)) - origin, QSize(1, 1)), ratio).topLeft(), own.size());
  double share = shownShare(shot, inside, own);
  // A window placed between two of the desktop's scaled pixels lies a
  // device pixel or so from where its scaled place says: the place where
  // the screen shows most of it.
  const int slack = ratio > 1 ? static_cast<int>(std::ceil(ratio)) : 0;
  const QRect scaled = inside;
  for (int dy = -slack; dy <= slack && share < 0.9; ++dy)
    for (int dx = -slack; dx <= slack && share < 0.9; ++dx) {
      const double s = shownShare(shot, scaled.translated(dx, dy), own);
      if (s > share) {
        share = s;
        inside = scaled.translated(dx, dy);
      }
    }
  if (share < 0.9 && since.elapsed() < 60000) return false;
  QRect cut = dialog->frameGeometry();
  if (g_sheet != nullptr && g_sheet->isVisible()) cut = cut.united(g_sheet->frameGeometry());
  // The box's inside as the screen shows it is always in the picture, also
  // while the window manager has not yet told the frame's new place.
  cut = inPixels(cut.adjusted(-8, -8, 8, 8).translated(-origin), ratio)
            .united(inside.adjusted(-8, -8, 8, 8))
            .intersected(shot.rect());
  const QString path = g_pictures + QStringLiteral("/") + QString::fromLatin1(name);
  QString boxPath = path;
  boxPath.replace(QStringLiteral(".png"), QStringLiteral(".box.png"));
  if (!shot.copy(cut).save(path) || !own.save(boxPath)) {
    std::fprintf(stderr, "vrconv15shots: could not save %s\n", path.toLocal8Bit().constData());
    return true;
  }
  reportCut(dialog, name);
  reportScreen(dialog, name);
  const QRect at = inside.translated(-cut.topLeft());
  std::printf("screen: %s %d %d %d %d %s\n", path.toLocal8Bit().constData(), at.x(), at.y(), at.width(),
              at.height(), boxPath.toLocal8Bit().constData());
  std::fflush(stdout);
  return true;
}

// Clicks the button of the dialog that reads text (mnemonic left out),
// from the event loop: what the click starts may show dialogs of its own.
bool clickButton(QWidget* dialog, const QString& text) {
  for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
    if (b->isVisible() && b->isEnabled() && b->text().remove(QLatin1Char('&')) == text) {
      QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
      return true;
    }
  }
  return false;
}

// The tool's part in answering a dialog: the screens saved, the restore
// offer taken up and the restore confirmed.
vr::DialogAnswerer::Verdict beforeAnswer(QWidget* dialog) {
  using Verdict = vr::DialogAnswerer::Verdict;
  const char* name = screenName(dialog);
  if (name == nullptr) return Verdict::Answer;
  if (!saveScreen(dialog, name)) return Verdict::Later;
  if (std::string(name) == "wizard-0a-restore-offer.png" && clickButton(dialog, QStringLiteral("Yes")))
    return Verdict::Done;
  if (std::string(name) == "wizard-0b-restore.png" && clickButton(dialog, QStringLiteral("OK")))
    return Verdict::Done;
  return Verdict::Answer;
}

// The largest boxes the program shows, in the system box (kind 0) and in
// its own (kind 2): a list of names longer than any screen is high, thirty
// paragraphs, a sentence naming a folder too long for half the screen, and
// the longest of the in-use boxes of the program-file replacement.
struct BoxShape {
  std::string picture;
  vr::MessageBoxRequest request;
};

std::vector<BoxShape> boxShapes() {
  std::string list = "These names in the data folder could not be read:\n";
  for (int i = 1; i <= 80; ++i)
    list += "\nDocuments\\Client " + std::to_string(i) + "\\Correspondence\\letter " + std::to_string(i) + ".pdf";
  list += "\n\nGive the account the right to read them, then run the conversion again.  Nothing has been converted.";
  std::string paragraphs;
  for (int i = 1; i <= 30; ++i)
    paragraphs += (i == 1 ? "" : "\n\n") + std::string("Paragraph ") + std::to_string(i) + " of a long message.";
  const std::string folder =
      "The data is held by another run of the conversion on this workstation in "
      "/srv/samba/firm-data/veltrano/kld15/main-office-data.  Wait for it to end.";
  std::string inUse;
  int inUseTopic = 0;
  for (const vr::TempNameRow& row : vr::tempNameTable()) {
    if (row.installedFile[0] == '\0') continue;
    const std::string text = vr::inUseMessage(row, false);
    if (text.size() > inUse.size()) inUse = text;
    inUseTopic = vr::kInUseHelpTopic;
  }
  // The task file's refusals where the run marker names a login of another
  // task file (the folder copied) and of another computer.
  const std::string held =
      "Version 15 Conversion is accessing files using\nVersion 15 Conversion.\n\nThe data is held by Version 15 "
      "Conversion (user VRCONV15, login 4).";
  const std::string moveOut =
      "have every user close the programs of the suite on every computer, then move \"vrtask.dat\" out of the "
      "data folder (the next program started makes a new one) and start the conversion again.";
  const std::string copied =
      held + "\n\nThe task file does not name the computer it runs on.\n\nThe run marker names it a login of this "
             "computer (office-pc.example.org) in another task file: the folder was copied, or \"vrtask.dat\" "
             "replaced, since that run, so no computer can prove it a stopped run of its own.  When no Version 15 "
             "Conversion runs on any computer, " + moveOut;
  const std::string otherComputer =
      held + "\n\nIt runs on the computer front-desk.example.org.\n\nThe run marker names the computer "
             "front-desk.example.org as the one it runs on.  When no Version 15 Conversion runs there, it was "
             "stopped before its end: start Version 15 Conversion again on the computer front-desk.example.org, "
             "which clears it and finishes its run.  Should the computer front-desk.example.org no longer be able "
             "to start the program (it is broken, renamed or gone), when no Version 15 Conversion runs on any "
             "computer, " + moveOut;
  std::vector<BoxShape> shapes;
  auto add = [&shapes](std::string picture, int kind, std::string text, uint32_t style, int32_t help = 0) {
    BoxShape b;
    b.picture = std::move(picture);
    b.request.kind = kind;
    b.request.text = std::move(text);
    b.request.style = style;
    b.request.helpTopic = help;
    shapes.push_back(std::move(b));
  };
  const std::pair<int, const char*> kinds[] = {{0, "system"}, {2, "own"}};
  for (const auto& [kind, suffix] : kinds) {
    add(std::string("box-list-") + suffix + ".png", kind, list, vr::MB_OK | vr::MB_ICONSTOP);
    add(std::string("box-paragraphs-") + suffix + ".png", kind, paragraphs, vr::MB_OK | vr::MB_ICONINFORMATION);
    add(std::string("box-folder-") + suffix + ".png", kind, folder, vr::MB_OK | vr::MB_ICONSTOP);
    add(std::string("box-task-copied-") + suffix + ".png", kind, copied, vr::MB_ICONSTOP);
    add(std::string("box-task-other-computer-") + suffix + ".png", kind, otherComputer, vr::MB_ICONSTOP);
  }
  add("box-in-use-own.png", 2, inUse, vr::MB_RETRYCANCEL | vr::MB_ICONEXCLAMATION, inUseTopic);
  return shapes;
}

// A tracker whose table holds two logins of other users, both in
// conflict with the conversion's start: the Conflicting Activities list
// as a busy office shows it.
class BusyOffice : public vr::TaskTrackingClient {
 public:
  BusyOffice() : TaskTrackingClient(20, nullptr, nullptr) {}
  static vr::TaskTableElement row(int16_t system, int32_t login, const char* userId, const char* userName,
                                  const char* computer, const char* task) {
    vr::TaskTableElement r;
    r.system = system;
    r.login = login;
    r.userId = userId;
    r.userName = userName;
    r.computerName = computer;
    r.description = task;
    r.taskId = *task != '\0' ? 100 : 0;
    return r;
  }
  vr::TaskTrackingServer* getFilteredTaskTable(int, bool, bool, bool, const vr::TaskTableElement*) override {
    auto table = std::make_unique<vr::TaskTrackingServer>();
    // In billing's menu, and at a task of the general ledger.
    table->copyElement(row(1, 2, "CLERK", "Front Desk Clerk", "\\\\FRONT-DESK", ""));
    table->copyElement(
        row(4, 3, "BOOKKEEPER", "Accounts Bookkeeper", "\\\\LEDGER-WORKSTATION", "Trust Account Reconciliation"));
    return table.release();
  }
};

// The Conflicting Activities list of the conversion's start: once at the
// size it takes by itself, once with a size saved on a larger screen (half
// as wide again as this one's available area, and higher), which a screen
// too small for it must not take up. The user's own saved size is put back.
void showConflictLists() {
  constexpr const char* kSection = "VIRUD Window Size";
  constexpr const char* kKey = "Conflict List Size";
  char own[128] = {};
  vr::vrGetProfile(kSection, kKey, "", own, sizeof own, "VRX.INI");
  BusyOffice office;
  vr::TaskTrackingClient* before = vr::getTaskTracking();
  vr::setTaskTracking(&office);
  vr::TaskRequest request;
  request.taskId = vr::kConversionTaskId;
  request.mode = 'O';
  request.access = 'W';
  QRect larger(0, 0, 1600, 1200);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect work = screen->availableGeometry();
    larger = QRect(work.x() - work.width() / 4, work.y(), work.width() * 3 / 2, work.height() * 5 / 4);
  }
  const std::string saved = std::to_string(larger.left()) + "," + std::to_string(larger.top()) + "," +
                            std::to_string(larger.right() + 1) + "," + std::to_string(larger.bottom() + 1);
  const std::pair<const char*, std::string> runs[] = {{"box-conflict-list.png", ""},
                                                      {"box-conflict-list-saved.png", saved}};
  for (const auto& [picture, placement] : runs) {
    vr::vrWriteProfile(kSection, kKey, placement.c_str(), "VRX.INI");
    g_boxPicture = picture;
    vr::XListDlg dialog(&office, &request, 20, true);
    dialog.doModal();
  }
  g_boxPicture = nullptr;
  vr::vrWriteProfile(kSection, kKey, own, "VRX.INI");
  vr::setTaskTracking(before);
}

// The wait box a start shows while it watches a line of the run marker
// standing still, with its longest texts: a run killed on this computer
// before a restart (the usual start after a power cut: this computer's
// name and machine id, another boot) and a run on another computer. Each
// is saved from the screen as the boxes are.
void showWaitBoxes(vr::QtUi& qtUi) {
  const std::string host = "office-pc.example.org";
  const std::string machine = "4f2a9c1e7b3d4e5f8a6b0c9d2e1f3a4b";
  const std::string boot = "0d5e8f7a-3b2c-4d1e-9f6a-7b8c9d0e1f2a";
  vr::setTaskHostName(&host);
  vr::setTaskMachineId(&machine);
  vr::setTaskBootId(&boot);
  vr::OwnLogin restarted;
  restarted.login = 1;
  restarted.host = host;
  restarted.userId = "VRCONV15";
  restarted.machine = machine;
  restarted.alive = {1, "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f", 4242, 17};
  vr::OwnLogin other = restarted;
  other.host = "front-desk.example.org";
  other.machine = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b";
  const std::pair<const char*, vr::OwnLogin> runs[] = {{"box-wait-restarted.png", restarted},
                                                       {"box-wait-other-computer.png", other}};
  const int64_t period = vr::kRunAliveRefreshSeconds * 1000;
  for (const auto& [name, line] : runs) {
    qtUi.showWait(vr::runWatchText({line}, period, vr::kRunWatchPeriods * vr::kRunAliveRefreshSeconds));
    QWidget* box = qtUi.waitView();
    while (box != nullptr && !saveScreen(box, name)) {
      QElapsedTimer pass;
      pass.start();
      while (pass.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    qtUi.hideWait();
  }
  vr::setTaskBootId(nullptr);
  vr::setTaskMachineId(nullptr);
  vr::setTaskHostName(nullptr);
}

// The text of a box on one line: its line breaks as " | ".
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += " | ";
    else out += c;
  }
  return out;
}

// The boxes and error reports as they are shown, each on a line: "box:
// <text>", "report: <number> <function>: <message>".
class TellingUi : public vr::QtUi {
 public:
  int messageBox(const vr::MessageBoxRequest& r) override {
    std::printf("box: %s\n", oneLine(r.text).c_str());
    inBox_ = true;
    const int answer = QtUi::messageBox(r);
    inBox_ = false;
    return answer;
  }
  int messageBoxParms(const vr::MsgBoxParms& parms, const vr::MessageBoxRequest& summary) override {
    // Said once: a box may be shown through the other form.
    if (!inBox_) std::printf("box: %s\n", oneLine(summary.text).c_str());
    return QtUi::messageBoxParms(parms, summary);
  }
  int errorReport(const vr::ErrorReportInfo& r) override {
    std::printf("report: %s %s: %s\n", r.errorNumber.c_str(), r.function.c_str(), oneLine(r.message).c_str());
    return QtUi::errorReport(r);
  }

 private:
  bool inBox_ = false;
};

void click(QWidget* w, const char* name) {
  if (auto* b = w->findChild<QAbstractButton*>(QString::fromLatin1(name))) b->click();
}

}  // namespace

int main(int argc, char** argv) {
  // Lines are read while the tool runs.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s <data-folder> <picture-folder>\n       %s --boxes <picture-folder>\n       %s "
                 "--wait-boxes <picture-folder>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const bool waitBoxes = std::string(argv[1]) == "--wait-boxes";
  const bool boxes = waitBoxes || std::string(argv[1]) == "--boxes";
  g_pictures = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  QDir().mkpath(g_pictures);
  std::error_code ec;
  if (!boxes) std::filesystem::current_path(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "vrconv15shots: cannot open the data folder %s\n", argv[1]);
    return 1;
  }
  vr::chooseScreenScaling();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Version 15 Conversion"));
  // The text size the desktop asks for (its Xft.dpi).
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    std::printf("dpi: %d\n", static_cast<int>(screen->logicalDotsPerInchY() * screen->devicePixelRatio() + 0.5));
    std::printf("scale: %g\n", screen->devicePixelRatio());
  }
  // Boxes are real windows, answered by the answerer below.
  TellingUi qtUi;
  vr::setUi(&qtUi);
  // Dialogs nobody answers would keep the run waiting for ever; the
  // first box may come with the database's start.
  vr::DialogAnswerer answerer(vr::unattendedLimit("VRCONV15SHOTS_LIMIT", 240), [](const std::string& why) {
    std::fprintf(stderr, "vrconv15shots: %s; stopped.\n", why.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(3);
  });
  answerer.leaveAlone({QStringLiteral("ConvPropSheet"), QStringLiteral("ConvBackup")});
  answerer.onAnswer([](const std::string& line) { std::printf("dialog: %s\n", line.c_str()); });
  answerer.beforeAnswer(beforeAnswer);
  answerer.start();
  if (boxes) {
    for (const BoxShape& b : waitBoxes ? std::vector<BoxShape>{} : boxShapes()) {
      g_boxPicture = b.picture.c_str();
      vr::ui().messageBox(b.request);
    }
    g_boxPicture = nullptr;
    if (!waitBoxes) showConflictLists();
    showWaitBoxes(qtUi);
    vr::setUi(nullptr);
    return 0;
  }
  // The program's own start: the same checks of the data folder and its
  // files, the same boxes, nothing changed where it ends.
  vr::registerDateLookups();
  vr::QtTaskListUi taskListUi;
  vr::setTaskListUi(&taskListUi);
  vr::recordConversionProcess();
  if (!vr::openConversionStart()) {
    vr::setTaskListUi(nullptr);
    vr::setUi(nullptr);
    std::printf("start ended\n");
    return 1;
  }
  // The run at work: pictured as System Configuration's step begins.
  if (const vr::ConvProduct* sc = vr::convProduct(vr::PROD_SYSCONFIG)) {
    vr::ConvProduct p = *sc;
    p.before = [before = p.before](vr::ConvManager& m) {
      picture("wizard-3-running.png");
      return before ? before(m) : true;
    };
    vr::registerConvProduct(std::move(p));
  }
  int result = 0;
  {
    vr::QtWizardDialogs dialogs;
    vr::ConvWizard wizard(dialogs);
    g_sheet = &wizard;
    vr::setMainWindow(&wizard);
    // The pages are driven once the sheet's start is over (it fills the
    // first page's lines last) and no box is up.
    std::function<void()> drive = [&wizard, &drive] {
      const auto* line = wizard.firstPage()->findChild<QLabel*>(QStringLiteral("line1016"));
      if (QApplication::activeModalWidget() != &wizard || line == nullptr || line->text().isEmpty()) {
        QTimer::singleShot(300, &wizard, drive);
        return;
      }
      picture("wizard-1-first.png");
      click(&wizard, "next");
      QTimer::singleShot(300, &wizard, [&wizard] {
        if (wizard.currentPage() != wizard.lastPage()) return;
        picture("wizard-2-last.png");
        click(&wizard, "finish");
      });
    };
    QTimer::singleShot(500, &wizard, drive);
    result = wizard.run();
    g_sheet = nullptr;
    vr::setMainWindow(nullptr);
  }
  vr::tearDownAfterWizard(result);
  vr::InstallationMonitorClient::setLockoutSink(nullptr);
  vr::setTaskListUi(nullptr);
  vr::setUi(nullptr);
  std::printf("wizard ended with %d\n", result);
  return 0;
}
