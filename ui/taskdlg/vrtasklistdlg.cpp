/*
 * Shows who is working in which task, lets a privileged user reset others, and can hold a starting
 * task back until conflicting ones are closed. QtTaskListUi builds a dialog on the stack; doModal
 * creates the controls through OnInitDialog and then runs the event loop. The list copies rows
 * from the task tracker's table, and the dialog's timer, radio buttons and check box refresh it
 * through listChanged. listChanged hands back fillArray's answer, where 1 means no conflict was
 * found, and XListDlg ends its wait on that. Window placement is tracked during moves and resizes
 * and written to the profile after the loop ends.
 */
#include "ui/taskdlg/vrtasklistdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/vrappstate.h"
#include "core/vrbeneath.h"
#include "core/vrenv.h"
#include "core/vrtrace.h"
#include "data/vrtaskstate.h"
#include "platform/vrpath.h"
#include "tasks/vrtaskclient.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskserver.h"
#include "ui/controls/vrdlgunits.h"
#include "ui/controls/vrhelpdisplay.h"
#include "ui/controls/vrmsgbox.h"
#include "ui/controls/vrpickfont.h"

namespace vr {

namespace {

// The handler is a function-local static, built on first use, so setting it during static
// initialisation of another source file still finds a constructed object.
std::function<void(int32_t)>& helpHandler() {
  static std::function<void(int32_t)> handler;
  return handler;
}

constexpr const char* kPlacementSection = "VIRUD Window Size";

// The long name of a system, or empty for a number no product has.
std::string systemName(int system) {
  // The lookup may return null, and building a std::string from a null pointer is undefined, hence
  // the test.
  const char* name = getProductName(system);
  return name != nullptr ? name : "";
}

std::string systemCode(int system) {
  const char* code = getProductCode(system);
  return code != nullptr ? code : "";
}

// Rows in the list's order: system, user id (byte-wise), login, task
// description.
bool rowBefore(const std::unique_ptr<TaskTableElement>& a, const std::unique_ptr<TaskTableElement>& b) {
  // System numbers compare as numbers, so 2 comes before 10, while ids compare by bytes, so "Z"
  // comes before "a". The description only decides between rows that agree in system, user id and
  // login.
  if (a->system != b->system) return a->system < b->system;
  if (const int c = std::strcmp(a->userId.c_str(), b->userId.c_str()); c != 0) return c < 0;
  if (a->login != b->login) return a->login < b->login;
  return std::strcmp(a->description.c_str(), b->description.c_str()) < 0;
}

// Turns an opaque window handle back into a widget by comparing addresses with the live widgets,
// so the handle is not dereferenced here. A handle whose window is gone gives nullptr, and a
// dialog opened on it simply has no parent.
QWidget* asWidget(TaskWindow w) {
  if (w == nullptr) return nullptr;
  // Only a window that still exists is used.
  for (QWidget* top : QApplication::allWidgets())
    if (top == static_cast<QWidget*>(w)) return top;
  return nullptr;
}

}  // namespace

// Replaces the route for help requests. Passing an empty function brings back DisplayHelpTopic,
// because callers test the handler at the moment help is asked for.
void setTaskListHelpHandler(std::function<void(int32_t)> handler) { helpHandler() = std::move(handler); }

// ---- ResetDlg ------------------------------------------------------------------

ResetDlg::ResetDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("resetDialog"));
  setWindowTitle(QStringLiteral("Active User List - Reset Confirmation"));
  // The font has to be set before DialogUnits is built, since the units are taken from font(); the
  // fixed size and all the rectangles below scale with it.
  setFont(dialogFont());
  const DialogUnits du(font());
  setFixedSize(du.x(300), du.y(196));

  // The question icon stands in for the placeholder when the style has one.
  auto* placeholder = new QLabel(this);
  placeholder->setObjectName(QStringLiteral("iconPlaceholder"));
  placeholder->setGeometry(du.rect(7, 7, 21, 20));
  const QIcon question = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
  if (!question.isNull()) {
    placeholder->hide();
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("questionIcon"));
    icon->setGeometry(du.rect(7, 7, 21, 20));
    icon->setPixmap(question.pixmap(du.x(21), du.y(20)));
  }

  auto* warning = new QLabel(this);
  warning->setObjectName(QStringLiteral("warningText"));
  warning->setWordWrap(true);
  warning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  warning->setGeometry(du.rect(36, 7, 257, 88));
  warning->setText(QString::fromLatin1(
      "Users that are in the software should NEVER be reset.  Resetting users that are in the"
      " software can cause data loss, data corruption, and fatal errors."
      "\n\n"
      "If it becomes necessary to reset a user, contact the user and ask them to log out.  If"
      " the user is unavailable, go to the user's computer and close the program(s) yourself."
      "\n\n"
      "Before the user(s) can be reset, you must confirm that the following procedures have"
      " been performed."));

  static const char* const kChecks[3] = {
      "I have verified that the user(s) I am about to reset are not in the software",
      "I have attempted to close the program myself on the user's computer",
      "I understand the consequences of resetting users (i.e., potential data corruption)"};
  static const char* const kNames[3] = {"verifiedBox", "closedBox", "consequencesBox"};
  for (int i = 0; i < 3; ++i) {
    boxes_[i] = new QCheckBox(QString::fromLatin1(kChecks[i]), this);
    boxes_[i]->setObjectName(QString::fromLatin1(kNames[i]));
    // The boxes sit 14 units apart, at 100, 114 and 128, each 10 high, so the last ends at 138 and
    // leaves the note at 146 clear.
    boxes_[i]->setGeometry(du.rect(36, 100 + 14 * i, 257, 10));
    connect(boxes_[i], &QCheckBox::toggled, this, [this] { onCheck(); });
  }
  auto* note = new QLabel(
      QStringLiteral("Note: All resets are recorded in the Reset User Log for future reference."), this);
  note->setGeometry(du.rect(36, 146, 257, 10));

  resetNow_ = new QPushButton(QStringLiteral("Reset Now"), this);
  resetNow_->setObjectName(QStringLiteral("resetNowButton"));
  resetNow_->setGeometry(du.rect(96, 170, 50, 14));
  // Starts disabled because no box is ticked yet; onCheck enables it. With autoDefault off it does
  // not become the default button by taking focus, so Enter stays with Cancel.
  resetNow_->setEnabled(false);
  resetNow_->setAutoDefault(false);
  connect(resetNow_, &QPushButton::clicked, this, [this] { onReset(); });
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setGeometry(du.rect(154, 170, 50, 14));
  cancel->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

int ResetDlg::doModal() {
  VR_TRACE("ResetDlg::DoModal");
  // Escape or closing the window ends exec with QDialog::Rejected. Everything but kResetNow is
  // folded into IDCANCEL, so the caller has one value to test for consent.
  const int result = exec();
  return result == kResetNow ? kResetNow : IDCANCEL;
}

void ResetDlg::onCheck() {
  // Evaluated afresh on each toggle, so clearing a single box takes the button away again.
  resetNow_->setEnabled(boxes_[0]->isChecked() && boxes_[1]->isChecked() && boxes_[2]->isChecked());
}

// ---- CTaskListBox --------------------------------------------------------------

CTaskListBox::CTaskListBox(QWidget* parent, const QRect* rect, int systemFilter)
    : EZList_Array(parent, rect, 0, kControlId, "T8|A18|T10|A18|X35",
                   "User ID|User Name|System|Computer Name|Current Activity", "", true),
      systemFilter_(systemFilter),
      summary_(systemFilter == -1 || systemFilter == -2),
      managerView_(userIsManager()) {
  setObjectName(QStringLiteral("taskList"));
  // Reads systemFilter_, summary_ and managerView_, which the initialiser list has already set.
  // The answer is of no use here, as no conflict wait is running yet.
  fillArray();
  sortData(0);
}

// Rebuilds rows_ from the tracker. Returns 0 when no table could be had or when a conflict row was
// found, otherwise 1. Having no table must not count as "no conflicts", or a waiting XListDlg
// would let its task go on without knowing.
int CTaskListBox::fillArray() {
  VR_TRACE("CTaskListBox::fillArray");
  rows_.clear();
  TaskTrackingClient* tracker = getTaskTracking();
  TaskTableElement filter;
  // In conflict mode the table is filtered against the task about to start; otherwise the filter
  // describes the current user and product.
  if (conflictsOnly_ && tracker != nullptr) {
    filter = tracker->getStartingTask();
  } else {
    filter.userId = currentUserId();
    filter.userName = currentUserName();
    filter.system = static_cast<int16_t>(getCurrentProductId());
  }
  std::unique_ptr<TaskTrackingServer> table(
      tracker != nullptr
          ? tracker->getFilteredTaskTable(systemFilter_, managerView_, conflictsOnly_, false, &filter)
          : nullptr);
  // rows_ was cleared above, so without a tracker or a table the list is left empty instead of
  // showing old rows.
  if (!table) return 0;

  // The table holds the rows in conflict with the starting task: any row
  // means the conflicts remain.
  const bool holdsConflicts =
      conflictsOnly_ && systemFilter_ <= 0 && (systemFilter_ != -1 || managerView_);
  // Stays 1 unless holdsConflicts is true and the table has a row. XListDlg passes system 0 at its
  // start, which satisfies the filter test, so there a single row turns the answer to 0.
  int answer = 1;
  for (TaskTableElement* row = table->getNextRec(nullptr); row != nullptr; row = table->getNextRec(row)) {
    if (holdsConflicts) answer = 0;
    // Summary mode keeps one row per login. If login 7 has two differing rows, the first stays and
    // its description becomes "Multiple Tasks"; a row equal to the listed one is dropped without
    // changing it.
    if (summary_) {
      auto listed = std::find_if(rows_.begin(), rows_.end(),
                                 [&](const auto& r) { return r->login == row->login; });
      if (listed != rows_.end()) {
        if (**listed != *row) (*listed)->description = "Multiple Tasks";
        continue;
      }
    }
    // rows_ owns copies, because the table is released right after the loop.
    rows_.emplace_back(row->makeCopy());
  }
  table.reset();
  // The sort must come before std::unique, which drops only neighbouring duplicates.
  std::stable_sort(rows_.begin(), rows_.end(), rowBefore);
  rows_.erase(std::unique(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return *a == *b; }),
              rows_.end());
  return answer;
}

void CTaskListBox::drawRow(ListHandle h, int, bool) {
  // A handle is simply an index into rows_. One outside the current rows prints nothing, which
  // covers a handle kept from before the list shrank.
  if (h < 0 || h >= arrayCount()) return;
  const TaskTableElement& row = *rows_[static_cast<size_t>(h)];
  // The asterisk marks the row of the user looking at the list, found by login number; OnReset
  // refuses the same row by the same test.
  printLeft(0, (row.login == taskUserNumber ? "*" : "") + row.userId);
  printLeft(1, row.userName);
  printLeft(2, systemName(row.system));
  printLeft(3, row.computerName);
  // A row without a description is shown as being at its system's menu.
  printLeft(4, !row.description.empty() ? row.description : systemName(row.system) + " System Menu");
}

// Collects what drawRow prints for one row and sorts it by column. The result has five strings
// whatever happens: a column that was not printed stays empty, and if a column is printed twice
// the later cell wins.
std::vector<std::string> CTaskListBox::rowTexts(int index) {
  std::vector<std::string> texts(5);
  for (const ListCell& cell : collectRow(index, 1))
    if (cell.column >= 0 && cell.column < 5) texts[static_cast<size_t>(cell.column)] = cell.text;
  return texts;
}

// Refetches the rows in one of two ways. With refill the marks are dropped and the cursor returns
// to the first row, as the view itself has changed; without it the user's place is kept, as on a
// timer tick. Both return fillArray's answer.
int CTaskListBox::listChanged(bool refill, bool summary, int system) {
  VR_TRACE("CTaskListBox::listChanged");
  summary_ = summary;
  // A negative system means "keep the present filter", which is why the timer passes -1.
  if (system >= 0) systemFilter_ = system;
  if (refill) {
    const int answer = fillArray();
    clearSel(false);
    reload(kNullHandle, kNullHandle, true);
    setCursorToFirst(true);
    return answer;
  }
  // Rows are kept by their place in the list: the first visible row and the
  // cursor stay where they were.
  ListHandle top = topHandle();
  ListHandle cursor = getCursor();
  // Taken by value, since fillArray destroys the elements rows_ owns and the comparison below
  // needs the old contents.
  std::vector<TaskTableElement> before;
  before.reserve(rows_.size());
  for (const auto& row : rows_) before.push_back(*row);
  const int answer = fillArray();
  // Marks name rows by their place: they stay only while every row is the
  // same, so that a reset never reaches a row the user did not mark.
  bool same = before.size() == rows_.size();
  for (size_t i = 0; same && i < before.size(); ++i) same = before[i] == *rows_[i];
  if (!same) clearSel(false);
  const int count = arrayCount();
  // If the first visible row has fallen just off the end it moves up by one; further off, it is
  // given up. When 20 rows become 15 and 10 are shown, top 15 becomes 14 and stays, while top 18
  // becomes 17, still too far, and ends as the null handle. It is also dropped when all rows fit.
  // A cursor past the end takes over whatever top became.
  if (!isNullHandle(top) && top >= count) top = top - 1;
  if (count <= rowsShown() || top < 0 || top >= count) top = kNullHandle;
  if (isNullHandle(cursor) || cursor >= count) cursor = top;
  reload(top, cursor, false);
  return answer;
}

// Takes up to excess pixels out of the columns, in proportion to what each can spare above the
// width of its title, and returns how many were taken. Widths 100 and 60 with titles of 40 each
// have 80 to spare; for an excess of 30 the shares are 22 and 7, the missing pixel comes from the
// first column, and the result is "P77|P53".
int CTaskListBox::narrowColumns(int excess) {
  if (excess <= 0) return 0;
  ListLayout& layout = listLayout();
  const ListMetrics& m = listMetrics();
  layout.computeBaseWidths(m, true);
  const int n = layout.columnCount();
  std::vector<int> widths(static_cast<size_t>(n)), least(static_cast<size_t>(n));
  int spare = 0;
  for (int i = 0; i < n; ++i) {
    const size_t c = static_cast<size_t>(i);
    widths[c] = layout.columnWidth(i);
    for (int line = 0; line < layout.hdrLineCount(); ++line)
      least[c] = std::max(least[c], m.textWidth(layout.title(line, i)));
    // A title wider than its column would make the spare width negative; capped like this, the
    // column just gives nothing.
    least[c] = std::min(least[c], widths[c]);
    spare += widths[c] - least[c];
  }
  if (spare <= 0) return 0;
  const int take = std::min(excess, spare);
  std::vector<int> cuts(static_cast<size_t>(n));
  int taken = 0;
  for (size_t c = 0; c < cuts.size(); ++c) {
    // The product is formed in 64 bits so that it cannot overflow before the division. As take is
    // at most spare, no share exceeds what its column can give.
    cuts[c] = static_cast<int>(static_cast<int64_t>(widths[c] - least[c]) * take / spare);
    taken += cuts[c];
  }
  // What the shares left over in their rounding, a pixel from each column
  // that has one to give.
  for (size_t c = 0; taken < take && c < cuts.size(); c = (c + 1) % cuts.size()) {
    // The loop ends because take never exceeds spare: while pixels are missing, some column still
    // has one. An empty layout does not get here, as its spare is 0.
    if (widths[c] - least[c] > cuts[c]) {
      ++cuts[c];
      ++taken;
    }
  }
  std::string columns;
  for (size_t c = 0; c < cuts.size(); ++c)
    columns += (c == 0 ? "P" : "|P") + std::to_string(widths[c] - cuts[c]);
  // Pixel widths throughout; the last column still takes what is left over.
  setColWidths(columns);
  layout.layoutPending = true;
  return taken;
}

TaskTableElement CTaskListBox::getRecNo(int index) const {
  // An index outside the rows yields a default element. Otherwise the caller gets a copy, which
  // stays valid when the list is refilled.
  if (index < 0 || index >= static_cast<int>(rows_.size())) return TaskTableElement();
  return *rows_[static_cast<size_t>(index)];
}

// ---- CTaskListDlg --------------------------------------------------------------

CTaskListDlg::CTaskListDlg(int systemFilter, QWidget* parent)
    : QDialog(parent), systemFilter_(systemFilter), viewMode_(systemFilter == -1 || systemFilter == -2 ? 1 : 0) {
  setObjectName(QStringLiteral("taskListDialog"));
  setWindowTitle(QStringLiteral("Active User List"));
  setFont(dialogFont());
  setSizeGripEnabled(true);
  const DialogUnits du(font());
  resize(du.x(348), du.y(220));
  // The resource's controls: hidden until the start decides.
  allSystemsBox_ = new QCheckBox(QStringLiteral("All &Systems"), this);
  allSystemsBox_->setObjectName(QStringLiteral("allSystemsBox"));
  allSystemsBox_->hide();
  allSystemsBox_->setEnabled(false);
  titleText_ = new QLabel(QStringLiteral("Title text"), this);
  titleText_->setObjectName(QStringLiteral("titleText"));
  titleText_->setAlignment(Qt::AlignCenter);
  titleText_->hide();
  noteText_ = new QLabel(QStringLiteral("Note text"), this);
  noteText_->setObjectName(QStringLiteral("noteText"));
  noteText_->setWordWrap(true);
  noteText_->hide();
  detailRadio_ = new QRadioButton(QStringLiteral("Detail"), this);
  detailRadio_->setObjectName(QStringLiteral("detailRadio"));
  summaryRadio_ = new QRadioButton(QStringLiteral("Summary"), this);
  summaryRadio_->setObjectName(QStringLiteral("summaryRadio"));
  for (QRadioButton* r : {detailRadio_, summaryRadio_}) {
    r->hide();
    r->setEnabled(false);
  }
  // Only the period is set here; the timer starts in OnInitDialog, once there is a list to
  // refresh.
  timer_.setInterval(kTimerPeriodMs);
  connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  connect(allSystemsBox_, &QCheckBox::toggled, this, [this] { onAllSystem(); });
  // The radio buttons use clicked, which setChecked does not emit, so choosing the starting mode
  // in OnInitDialog does not trigger a second fill.
  connect(detailRadio_, &QRadioButton::clicked, this, [this] { onAllSystem(); });
  connect(summaryRadio_, &QRadioButton::clicked, this, [this] { onAllSystem(); });
}

CTaskListDlg::~CTaskListDlg() { timer_.stop(); }

// Builds the controls, runs the loop, then saves the placement. placement_ was kept up to date by
// the move and resize events, so it can be written after the window has closed. The result is
// IDCANCEL however the dialog ended.
int CTaskListDlg::doModal() {
  VR_TRACE("CTaskListDlg::DoModal");
  OnInitDialog();
  exec();
  timer_.stop();
  writeProfile();
  return IDCANCEL;
}

void CTaskListDlg::OnInitDialog() {
  VR_TRACE("CTaskListDlg::OnInitDialog");
  dialogFont_ = CreateDialogFont(&charWidth_, &charHeight_);
  if (charWidth_ <= 0) charWidth_ = DialogUnits(font()).baseX();
  if (charHeight_ <= 0) charHeight_ = DialogUnits(font()).baseY();
  // Converts dialog units to pixels: a quarter of the character width across, an eighth of its
  // height down. For a 6 by 13 character the button is 54 by 19, the gap 9 and the margin 3, all
  // rounded down.
  buttonWidth_ = 36 * charWidth_ / 4;
  buttonHeight_ = 12 * charHeight_ / 8;
  buttonGap_ = 6 * charWidth_ / 4;
  margin_ = 2 * charWidth_ / 4;

  QRect area = rect();
  area.setBottom(area.bottom() - 2 * charHeight_);
  list_ = new CTaskListBox(this, &area, systemFilter_);
  list_->setGeometry(area);
  list_->show();
  list_->setFocus();
  list_->setCursorToFirst(true);

  const QFont buttonFont = dialogFont_ ? *dialogFont_ : font();
  // Reset is offered to managers and for the filters -1 and -2. buttonCount_ must match the number
  // of buttons created, because pbRect centres the row by it.
  if (userIsManager() || systemFilter_ == -1 || systemFilter_ == -2) {
    buttonCount_ = 3;
    resetButton_ = new QPushButton(QStringLiteral("&Reset"), this);
    resetButton_->setObjectName(QStringLiteral("resetButton"));
    resetButton_->setAutoDefault(false);
    connect(resetButton_, &QPushButton::clicked, this, [this] { OnReset(); });
    // Switching to all systems makes sense only when the list began with a single one. The width
    // kept includes a gap and a margin, so that pbRect can use it directly as the leftmost place
    // for buttons.
    if (systemFilter_ > 0) {
      allSystemsBox_->setEnabled(true);
      allSystemsBox_->show();
      checkBoxWidth_ = allSystemsBox_->sizeHint().width() + buttonGap_ + margin_;
    }
  } else {
    buttonCount_ = 2;
  }
  closeButton_ = new QPushButton(QStringLiteral("&Close"), this);
  closeButton_->setObjectName(QStringLiteral("closeButton"));
  closeButton_->setDefault(true);
  connect(closeButton_, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  for (QRadioButton* r : {detailRadio_, summaryRadio_}) {
    r->setEnabled(true);
    r->show();
  }
  helpButton_ = new QPushButton(QStringLiteral("&Help"), this);
  helpButton_->setObjectName(QStringLiteral("helpButton"));
  helpButton_->setAutoDefault(false);
  connect(helpButton_, &QPushButton::clicked, this, [this] {
    if (helpHandler())
      helpHandler()(0);
    else
      DisplayHelpTopic(this, 0, HELP_CONTEXT, nullptr, false);
  });
  for (QPushButton* b : {resetButton_, closeButton_, helpButton_})
    if (b != nullptr) {
      b->setFont(buttonFont);
      b->show();
    }

  timer_.start();
  (viewMode_ == 1 ? summaryRadio_ : detailRadio_)->setChecked(true);
  // Set only once all controls exist. Resize events reach OnSize from the constructor on, and
  // until this flag is set it must not touch them.
  initialised_ = true;
  setInitialPlacement();
  // Called directly because Qt holds back resize events for a window not yet shown, so the
  // placement above may not have laid anything out.
  OnSize();
}

QRect CTaskListDlg::pbRect(int index) const {
  const int total = buttonCount_ * buttonWidth_ + (buttonCount_ - 1) * buttonGap_;
  // Centres the row but keeps it clear of the check box. In a window 400 wide, three buttons of 54
  // with gaps of 9 take 180, so the row starts at 110 and the second button at 173.
  const int left = std::max(checkBoxWidth_, (width() - total) / 2);
  return QRect(left + index * (buttonWidth_ + buttonGap_), height() - margin_ - buttonHeight_, buttonWidth_,
               buttonHeight_);
}

QRect CTaskListDlg::listRect() const {
  // The strip above the list belongs to the two radio buttons, the one below it to the push
  // buttons. With a height of 400, buttons of 19 and a margin of 3, the list runs from 22 to 375.
  // A very small window gives an empty rectangle, not a negative one.
  const int top = margin_ + buttonHeight_;
  const int bottom = height() - (buttonHeight_ + 2 * margin_);
  return QRect(margin_, top, std::max(0, width() - 2 * margin_), std::max(0, bottom - top));
}

QRect CTaskListDlg::xbRect() const {
  // Takes off the gap and margin that OnInitDialog added to checkBoxWidth_, leaving the box's own
  // width; without a box the result is zero, not negative.
  return QRect(margin_, height() - margin_ - buttonHeight_, std::max(0, checkBoxWidth_ - buttonGap_ - margin_),
               buttonHeight_);
}

void CTaskListDlg::OnSize() {
  if (!initialised_) return;
  if (list_ != nullptr) list_->setGeometry(listRect());
  int index = 0;
  // The index moves on only for buttons that exist, so without Reset the others close up and leave
  // no hole.
  for (QPushButton* b : {resetButton_, closeButton_, helpButton_})
    if (b != nullptr) b->setGeometry(pbRect(index++));
  allSystemsBox_->setGeometry(xbRect());
  const int radioWidth = 10 * charWidth_;
  detailRadio_->setGeometry(margin_, margin_, radioWidth, buttonHeight_);
  summaryRadio_->setGeometry(margin_ + radioWidth + buttonGap_, margin_, radioWidth, buttonHeight_);
  placementTrack();
}

void CTaskListDlg::placementTrack() {
  // A minimised or maximised window keeps the last normal rectangle, so that is what gets saved.
  if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return;
  // The window manager draws the frame: the rectangle kept is the one Qt
  // places, so that a saved placement comes back the same.
  const QRect r = geometry();
  // QRect::right() is the last pixel inside, so one is added to make right minus left the width.
  // Left 100 and width 300 give a QRect right of 399, stored as 400.
  placement_ = WinRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void CTaskListDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  OnSize();
}

void CTaskListDlg::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  if (initialised_) placementTrack();
}

void CTaskListDlg::closeEvent(QCloseEvent* e) {
  timer_.stop();
  QDialog::closeEvent(e);
}

QSize CTaskListDlg::defaultSize() {
  QSize minimum(0, 0);
  if (list_ != nullptr) list_->getMinSize(&minimum, 11);
  // The window frame is Qt's: this is the client area.
  return QSize(minimum.width(), minimum.height() + 2 * margin_ + buttonHeight_);
}

// Reads "left,top,right,bottom" for this dialog's key. A blank key means the placement is not
// remembered. The caller's rectangle is written only when all four numbers were read, so a damaged
// entry leaves it untouched.
bool CTaskListDlg::readProfile(WinRect* rect) const {
  if (profileKey_.find_first_not_of(' ') == std::string::npos) return false;
  char buffer[128] = {};
  vrGetProfile(kPlacementSection, profileKey_.c_str(), "", buffer, sizeof buffer, "VRX.INI");
  WinRect r;
  if (std::sscanf(buffer, " %d , %d , %d , %d", &r.left, &r.top, &r.right, &r.bottom) != 4) return false;
  *rect = r;
  return true;
}

void CTaskListDlg::writeProfile() const {
  if (profileKey_.find_first_not_of(' ') == std::string::npos) return;
  char value[96];
  // Four ints need at most 47 characters with their commas, so the buffer has room to spare. The
  // order must match what readProfile scans.
  std::snprintf(value, sizeof value, "%d,%d,%d,%d", placement_.left, placement_.top, placement_.right,
                placement_.bottom);
  vrWriteProfile(kPlacementSection, profileKey_.c_str(), value, "VRX.INI");
}

QSize CTaskListDlg::roomOnScreen() const {
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
  const QRect work = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // The frame the window manager draws is known once the window is shown:
  // until then a title bar and borders as high as two lines of text.
  QSize frame = frameGeometry().size() - size();
  if (!isVisible() || frame.height() <= 0) frame = QSize(fontMetrics().height(), 2 * fontMetrics().height());
  // Window sizes here are client sizes, so the frame comes off the work area: 1920 by 1040 less a
  // frame of 16 by 39 leaves 1904 by 1001. The floor of 1 by 1 keeps later sizes positive.
  return (work.size() - frame).expandedTo(QSize(1, 1));
}

void CTaskListDlg::setInitialPlacement() {
  const QSize room = roomOnScreen();
  WinRect saved;
  // A saved rectangle is used only if isBadWindowPos accepts it and it fits the present screen,
  // which may be smaller than the one it was saved on. Otherwise the default size is used,
  // centred.
  if (readProfile(&saved) && !isBadWindowPos(saved) && saved.right - saved.left <= room.width() &&
      saved.bottom - saved.top <= room.height()) {
    setGeometry(saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top);
  } else {
    QSize size = defaultSize();
    // Columns give way before the window is cut to the room available. The size is worked out
    // again only if narrowColumns really took something.
    if (size.width() > room.width() && list_ != nullptr && list_->narrowColumns(size.width() - room.width()) > 0)
      size = defaultSize();
    resize(size.boundedTo(room));
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
    if (screen != nullptr) {
      QRect r(QPoint(0, 0), this->size());
      r.moveCenter(screen->availableGeometry().center());
      setGeometry(r);
    }
  }
  placementTrack();
}

void CTaskListDlg::onAllSystem() {
  if (list_ == nullptr) return;
  viewMode_ = summaryRadio_->isChecked() ? 1 : 0;
  // A ticked box passes 0; otherwise the filter the dialog was opened with comes back. If that
  // filter is negative, listChanged keeps its present one.
  list_->listChanged(true, viewMode_ == 1, allSystemsBox_->isChecked() ? 0 : systemFilter_);
}

void CTaskListDlg::OnTimer() {
  // refreshing_ keeps a tick from starting a second refresh while one is still running, as could
  // happen if events were handled during the fetch. A tick is skipped when doAsyncProcess says no.
  if (list_ == nullptr || refreshing_ || !doAsyncProcess()) return;
  refreshing_ = true;
  list_->listChanged(false, viewMode_ == 1, -1);
  refreshing_ = false;
}

void CTaskListDlg::OnReset() {
  VR_TRACE("CTaskListDlg::OnReset");
  if (list_ == nullptr) return;
  std::unique_ptr<HandleBag> selected = list_->getSelectionBag(false);
  const int32_t count = selected->count();
  if (count == 0) return;
  const std::string& userId = currentUserId();
  if (userId.empty() || userId == "COMPUTER") {
    MsgBox("Access Denied.  You do not have rights to reset this user.", 0);
    return;
  }
  TaskTrackingClient* tracker = getTaskTracking();
  std::FILE* log = fopenBeneath("reset.log", "ab");  // never through a link
  bool anyReset = false;
  bool asked = false;
  SystemTime now;
  for (int32_t i = 0; i < count; ++i) {
    const TaskTableElement row = list_->getRecNo(selected->handleAt(i));
    // The user's own session is passed over. The message appears only when it was the sole row
    // marked; among several it is skipped silently and the rest go on.
    if (row.login == taskUserNumber) {
      if (count == 1) MsgBox("Can't reset a current task.", MB_ICONEXCLAMATION);
      continue;
    }
    // Confirmation is asked once, at the first row that can be reset, and not at all if only the
    // user's own row was marked. Refusing leaves the loop before anything was reset. The time is
    // also taken once, so all log lines of one run agree.
    if (!asked) {
      asked = true;
      if (!wvrxOptVarExists("noResetPrompt", false)) {
        ResetDlg confirm(this);
        if (confirm.doModal() != ResetDlg::kResetNow) break;
      }
      VRGetLocalTime(&now);
    }
    if (log != nullptr) {
      // Text mode as the log's other lines: CR LF.
      const std::string quoted = "\"" + userId + "\"";
      char line[512];
      std::snprintf(line, sizeof line,
                    "  System: %s Date: %02d-%02d-%d  Time: %02d:%02d:%02d  User %-10s  Computer: %-*s"
                    "  Reset User \"%s\" in %s.\r\n",
                    getCurrentProductCode(), now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute,
                    now.wSecond, quoted.c_str(), 15, taskComputerName().c_str(), row.userId.c_str(),
                    systemCode(row.system).c_str());
      std::fputs(line, log);
    }
    if (tracker != nullptr) tracker->resetUserByLogin(row.login, true);
    anyReset = true;
  }
  if (log != nullptr) std::fclose(log);
  // Refilled after the loop, not inside it: handles are row places, and a refill renumbers the
  // rows that the selection still names.
  if (anyReset) list_->listChanged(true, viewMode_ == 1, -1);
}

// ---- XListDlg ------------------------------------------------------------------

XListDlg::XListDlg(TaskTrackingClient* tracker, const TaskRequest* request, int system, bool lockOut,
                   QWidget* parent)
    : CTaskListDlg(system, parent), tracker_(tracker), lockOut_(lockOut) {
  setObjectName(QStringLiteral("conflictListDialog"));
  // The tracker is later given a pointer to request_, so the dialog keeps its own copy, which
  // lives as long as the dialog does.
  if (request != nullptr) request_ = *request;
  profileKey_ = "Conflict List Size";
}

// Clears the tracker's pointer only if it still names this dialog's request; one set since by
// someone else is left alone.
XListDlg::~XListDlg() {
  // The tracker no longer points at this dialog's copy of the request.
  if (tracker_ != nullptr && tracker_->startingRequest() == &request_) tracker_->setStartingTask(nullptr);
}

int XListDlg::doModal() {
  VR_TRACE("XListDlg::DoModal");
  OnInitDialog();
  // IDOK means there was nothing to wait for. The event loop was not entered and no placement is
  // written; after a wait the result is IDCANCEL, even when the conflicts cleared by themselves.
  if (endedAtStart_) return IDOK;
  exec();
  stopTimer();
  writeProfile();
  return IDCANCEL;
}

void XListDlg::OnInitDialog() {
  VR_TRACE("XListDlg::OnInitDialog");
  CTaskListDlg::OnInitDialog();
  for (QWidget* w : std::initializer_list<QWidget*>{allSystemsBox_, detailRadio_, summaryRadio_, resetButton_,
                                                    helpButton_}) {
    if (w == nullptr) continue;
    w->hide();
    w->setEnabled(false);
  }
  closeButton_->setText(QStringLiteral("&Cancel"));
  if (tracker_ != nullptr) {
    // Both settings must be in place before listChanged below, because fillArray then asks the
    // tracker for the starting task and uses it as the filter.
    list_->setConflictsOnly(true);
    tracker_->setStartingTask(&request_);
  }
  if (list_->listChanged(true, viewMode_ == 1, 0) == 1) {
    // Nothing in conflict: the list is never shown.
    stopTimer();
    hide();
    endedAtStart_ = true;
    return;
  }
  const std::string task = getTaskDesc(request_.taskId);
  setWindowTitle(QString::fromStdString("Conflicting Activities - " + (lockOut_ ? "Starting " + task : task)));
  titleFont_ = std::make_unique<QFont>(dialogFont_ ? *dialogFont_ : font());
  // A font sized in points reports a pixel size of -1, so whichever unit is in use gets enlarged
  // by half: 12 pixels become 18.
  if (titleFont_->pixelSize() > 0) titleFont_->setPixelSize(titleFont_->pixelSize() * 3 / 2);
  else titleFont_->setPointSizeF(titleFont_->pointSizeF() * 1.5);
  titleFont_->setWeight(QFont::Black);
  titleText_->setFont(*titleFont_);
  titleText_->setText(QStringLiteral("Activities Must Be Closed Before Proceeding"));
  titleText_->show();
  const char* note =
      lockOut_ ? "You have initiated a Lock Out.  Users will be prevented from starting any conflicting "
                 "activities until you complete or cancel your process."
               : "You will automatically continue once the following conflicting activity(s) have been "
                 "completed.";
  noteText_->setText(QString::fromLatin1(note));
  noteText_->show();
  // A rough width of the sentence on one line, which textHeights turns into a number of lines: 100
  // characters of width 6 give 420 pixels.
  noteWidth_ = static_cast<int>(static_cast<double>(std::strlen(note)) * charWidth_ * 0.7);
  // A large font on a small screen: the heading wraps rather than end at
  // the window's edge.
  titleText_->setWordWrap(true);
  laidOut_ = true;
  // Placed again now that the heading and the sentence are known: the
  // default size makes room for their lines.
  setInitialPlacement();
  OnSize();
  closeButton_->setFocus();
}

void XListDlg::OnSize() {
  // The base OnInitDialog places the window before the heading and sentence have their text, so
  // until laidOut_ is set only the placement is recorded.
  if (!laidOut_) {
    placementTrack();
    return;
  }
  // The layout is worked out for at least 400 by 200; in a smaller window the controls run past
  // the edge instead of collapsing. The 33 pixels below the list are a gap of 6, the button's 21
  // and 6 more.
  const int w = std::max(width(), 400);
  const int h = std::max(height(), 200);
  const int textWidth = std::max(1, w - 22);
  const TextHeights heights = textHeights(textWidth);
  titleText_->setGeometry(11, 6, textWidth, heights.title);
  const int noteTop = 6 + heights.title + 6;
  const int noteBottom = noteTop + heights.note;
  noteText_->setGeometry(11, noteTop, textWidth, noteBottom - noteTop);
  const int listTop = noteBottom + 6;
  const int listBottom = h - 33;
  list_->setGeometry(11, listTop, w - 22, std::max(0, listBottom - listTop));
  closeButton_->setGeometry(w / 2 - 37, listBottom + 6, 75, 21);
  placementTrack();
}

XListDlg::TextHeights XListDlg::textHeights(int textWidth) const {
  // Rounds up to whole lines: 420 pixels of text in a width of 378 need 2 lines, so at least 30
  // pixels. The label's own heightForWidth wins when it asks for more.
  const int lines = std::max(1, (noteWidth_ + textWidth - 1) / textWidth);
  return TextHeights{std::max(24, titleText_->heightForWidth(textWidth)),
                     std::max(15 * lines, noteText_->heightForWidth(textWidth))};
}

QSize XListDlg::defaultSize() {
  const QSize base = CTaskListDlg::defaultSize();
  // The list lies 11 pixels in from either side (OnSize): the window is that
  // much wider than the list's smallest size, so that every column fits
  // without a horizontal scroll bar. Above the list the heading and the
  // sentence, below it Cancel (OnSize): at least the hundred pixels they
  // take at the dialogs' usual size, more where a larger font needs it.
  const int width = base.width() + 22;
  const TextHeights heights = textHeights(std::max(width, 400) - 22);
  const int around = 6 + heights.title + 6 + heights.note + 6 + 33;
  // Takes back what the base class added for its button row, leaving the list's own smallest
  // height. With a margin of 3, buttons of 19, a title of 24 and a note of 30, the list needs 105
  // more, while the base height plus 100 gives 125 more and wins.
  const int list = base.height() - (2 * margin_ + buttonHeight_);
  return QSize(width, std::max(base.height() + 100, list + around));
}

void XListDlg::OnTimer() {
  if (tracker_ == nullptr || list_ == nullptr || refreshing_ || !doAsyncProcess()) return;
  refreshing_ = true;
  // Set again on each tick, so the refresh compares against this dialog's request even if the
  // tracker was given another one meanwhile.
  tracker_->setStartingTask(&request_);
  const int answer = list_->listChanged(false, viewMode_ == 1, -1);
  refreshing_ = false;
  if (answer == 1) noConflicts();
}

void XListDlg::noConflicts() {
  stopTimer();
  // OK ends the wait as Cancel does.
  done(IDCANCEL);
}

void XListDlg::OnCommandHelp() {
  if (helpHandler())
    helpHandler()(kConflictListHelpTopic);
  else
    DisplayHelpTopic(this, kConflictListHelpTopic, HELP_CONTEXT, nullptr, false);
}

void XListDlg::keyPressEvent(QKeyEvent* e) {
  // F1 is the way to help here, since OnInitDialog hides the Help button. Other keys go on to the
  // base class, which keeps Escape working.
  if (e->key() == Qt::Key_F1) {
    OnCommandHelp();
    return;
  }
  CTaskListDlg::keyPressEvent(e);
}

// ---- QtTaskListUi --------------------------------------------------------------

void QtTaskListUi::showActiveUserList(int systemFilter, TaskWindow owner) {
  CTaskListDlg dialog(systemFilter, asWidget(owner));
  dialog.doModal();
}

int QtTaskListUi::showConflictList(TaskTrackingClient* tracker, const TaskRequest& request, int system,
                                   bool lockOut, TaskWindow parent) {
  XListDlg dialog(tracker, &request, system, lockOut, asWidget(parent));
  // The dialog copied the request and detaches it from the tracker in its destructor, so nothing
  // points into this stack frame after the return.
  return dialog.doModal();
}

TaskWindow QtTaskListUi::mainWindow() {
  // The active window comes first, so a new dialog lands on whatever the user is working in.
  // Failing that, the first QMainWindow is used, and the result is null if there is none.
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(top) != nullptr) return top;
  return nullptr;
}

void QtTaskListUi::requestClose(TaskWindow window) {
  // Queued, so the window closes from the event loop and not inside the caller's stack. Qt drops
  // the call if the widget is destroyed first.
  if (QWidget* w = asWidget(window)) QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
}

}  // namespace vr
