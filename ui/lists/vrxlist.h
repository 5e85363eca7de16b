// The list control on Qt's item views. The rules live in ListControl and its
// subclasses (vr_listcore); these widgets show their state and hand them
// every key, click, drag and wheel step:
// - VRXListView (a QTableView) over VRXListModel, whose rows are the rows of
//   the window in display order and whose cells are what the subclass's
//   drawRow printed, captured only for rows Qt asks for;
// - VRXListDelegate paints those cells (font variants, rich runs, graphics,
//   the logic's colours); VRXListHeader draws the titles, markers and sort
//   triangle and passes presses, drags and releases to the logic;
// - the vertical bar ("vscroll") steps per row without tracking, its range
//   and value set by the logic.
// VRXList_Base, EZList and EZList_Array are the widgets subclasses derive
// from; they override drawRow, arrayCount and the like as the logic classes
// define them.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ui/controls/vrpickfont.h"
#include "ui/lists/vrezlist.h"
#include "ui/lists/vrlistcontrol.h"

namespace vr {

// The images a printImage call and header titles "~~n" refer to.
using VRXImageList = std::vector<QPixmap>;

// Cell font measures: the 16 attribute variants of the dialog font (or of
// the list's font source), made on first use.
class QtListMetrics : public ListMetrics {
 public:
  explicit QtListMetrics(const PickFontObject* source = nullptr);
  int aveCharWidth() const override;
  int maxCharWidth() const override;
  int maxNumCharWidth() const override;
  int textWidth(const std::string& text, int variant = 0) const override;
  int textHeight() const override;
  const QFont& font(int variant) const;

 private:
  std::optional<PickFontObject> source_;
  mutable std::array<std::unique_ptr<QFont>, 16> fonts_;
};

class VRXListView;

class VRXListModel : public QAbstractTableModel {
 public:
  explicit VRXListModel(VRXListView* view);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // Display: the cell's text without format bytes.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The cells drawRow printed for row (0-based row of the window).
  const std::vector<ListCell>& cells(int row) const;
  // Drops the captured cells; a reset when the shape changed.
  void refresh();

 private:
  VRXListView* view_;
  int rows_ = 0;
  int columns_ = 0;
  mutable std::vector<std::optional<std::vector<ListCell>>> cache_;
};

class VRXListDelegate : public QStyledItemDelegate {
 public:
  explicit VRXListDelegate(VRXListView* view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  VRXListView* view_;
};

class VRXListHeader : public QHeaderView {
 public:
  explicit VRXListHeader(VRXListView* view);
  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  bool viewportEvent(QEvent* e) override;

 private:
  VRXListView* view_;
};

class VRXListView : public QTableView {
  Q_OBJECT

 public:
  // Of the window styles only WS_DISABLED has a meaning here.
  static constexpr uint32_t kWsDisabled = 0x08000000;
  VRXListView(QWidget* parent, const QRect* rect, uint32_t style, int id);
  ~VRXListView() override;

  ListControl& core() { return *core_; }
  bool hasCore() const { return core_ != nullptr; }
  const QtListMetrics& listMetrics() const { return *qmetrics_; }
  VRXListModel* listModel() const { return model_; }
  QScrollBar* vScroll() const { return vbar_; }
  QScrollBar* hScroll() const { return hbar_; }
  int controlId() const { return id_; }
  int beepCount() const { return beeps_; }
  VRXImageList* headerImages = nullptr;

  // The smallest size showing every column and that many rows.
  void getMinSize(QSize* size, int rows);
  // Brings Qt's sections, rows and bars in line with the logic.
  void syncFromCore();

  // ---- what the logic's view hooks do ----
  void hookInvalidate();
  void hookHeader();
  void hookThumb();
  void hookHorz();
  void hookBeep();
  void hookMessage(const std::string& text);
  bool hookHasFocus() const { return hasFocus(); }
  void hookTakeFocus() { setFocus(Qt::MouseFocusReason); }
  void hookTimer(bool on);

 protected:
  void attachCore(ListControl* core);
  // Reads what the logic needs before the first paint (the profile).
  virtual void prepareCore() { core_->ensureLayout(); }
  virtual void destroyCore() {}

  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class VRXListHeader;
  void placeBars();
  void feedSize();
  void vAction(int action);
  void hAction(int action);
  void mouse(QMouseEvent* e, int kind, int yOffset);

  ListControl* core_ = nullptr;
  std::unique_ptr<QtListMetrics> qmetrics_;
  VRXListModel* model_;
  VRXListDelegate* delegate_;
  VRXListHeader* header_;
  QScrollBar* vbar_;
  QScrollBar* hbar_;
  QTimer timer_;
  int id_;
  int beeps_ = 0;
  bool inAction_ = false;
  bool syncing_ = false;
};

// The logic's view hooks routed to the view.
template <class Core>
class VRXListWidget : public VRXListView, public Core {
 public:
  template <class... Args>
  VRXListWidget(QWidget* parent, const QRect* rect, uint32_t style, int id, Args&&... args)
      : VRXListView(parent, rect, style, id), Core(std::forward<Args>(args)...) {
    attachCore(this);
  }
  using Core::setCursor;
  using QWidget::setCursor;
  void invalidate() override { hookInvalidate(); }
  void invalidateHeader() override { hookHeader(); }
  void repaintHandle(ListHandle) override { hookInvalidate(); }
  void thumbChanged() override { hookThumb(); }
  void horzChanged() override { hookHorz(); }
  void soundBeep(int) override { hookBeep(); }
  void showMessage(const std::string& text) override { hookMessage(text); }
  void startAutoScroll() override { hookTimer(true); }
  void stopAutoScroll() override { hookTimer(false); }
  bool hasFocus() override { return hookHasFocus(); }
  void takeFocus() override { hookTakeFocus(); }
};

class VRXList_Base : public VRXListWidget<ListControl> {
 public:
  VRXList_Base(QWidget* parent, const QRect* rect, uint32_t style, int id)
      : VRXListWidget(parent, rect, style, id) {}
};

class EZList : public VRXListWidget<EZListCore> {
 public:
  EZList(QWidget* parent, const QRect* rect, uint32_t style, int id, const std::string& colWidths,
         const std::string& header1, const std::string& header2)
      : VRXListWidget(parent, rect, style, id, colWidths, header1, header2) {}
  ~EZList() override;

 protected:
  void prepareCore() override { prepareDraw(); }
  void destroyCore() override { onDestroy(); }
};

class EZList_Array : public VRXListWidget<EZListArrayCore> {
 public:
  EZList_Array(QWidget* parent, const QRect* rect, uint32_t style, int id, const std::string& colWidths,
               const std::string& header1, const std::string& header2, bool sortable)
      : VRXListWidget(parent, rect, style, id, colWidths, header1, header2, sortable) {}
  ~EZList_Array() override;

 protected:
  void prepareCore() override { prepareDraw(); }
  void destroyCore() override { onDestroy(); }
};

}  // namespace vr
