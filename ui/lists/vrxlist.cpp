/*
 * Shows a ListControl in a Qt table and hands it the user's input. The table has only as many rows
 * as fit on screen: VRXListModel caches the cells the core collects for each buffer entry,
 * VRXListDelegate paints them, and VRXListHeader paints the titles from the core's layout. Key,
 * mouse, wheel and scroll-bar events are translated into core calls, while the hook methods bring
 * the model, bars and header up to date. attachCore must come before the view is shown or gets
 * input; syncFromCore then carries a new layout into the Qt widgets.
 */
#include "ui/lists/vrxlist.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QWheelEvent>
#include <algorithm>

#include "ui/controls/vrmsgbox.h"

namespace vr {

namespace {

// The two conversions keep red, green and blue only; the top byte of a ColorRef and the alpha of a
// QColor are dropped.
QColor qcolor(ColorRef c) { return QColor(redOf(c), greenOf(c), blueOf(c)); }
ColorRef colorRef(const QColor& c) { return rgb(c.red(), c.green(), c.blue()); }
QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
const QColor kDividerColor(224, 224, 224);

// Drops the bytes 0 to 5. The cast matters where char is signed: the Latin-1 byte 0xE9 would be
// -23 there and be lost, but as unsigned it is 233 and stays.
std::string withoutFormatBytes(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) > 5) out.push_back(c);
  return out;
}

}  // namespace

// ---- QtListMetrics ----

QtListMetrics::QtListMetrics(const PickFontObject* source) {
  if (source) source_ = *source;
}

// Builds each font on first use and keeps it, since painting asks for fonts once per text piece.
// The mask holds the index to 0 to 15, one slot for each mix of the attribute bits, and variant 0
// is the plain font that the measurements of line height rest on.
const QFont& QtListMetrics::font(int variant) const {
  variant &= 15;
  auto& f = fonts_[static_cast<size_t>(variant)];
  if (!f) {
    f = CreateAttributedDialogFont(variant & kAttrBold ? 1 : 0, variant & kAttrItalic ? 1 : 0,
                                   variant & kAttrUnderline ? 1 : 0, 0, 0, source_ ? &*source_ : nullptr);
  }
  return *f;
}

int QtListMetrics::aveCharWidth() const { return std::max(1, QFontMetrics(font(0)).averageCharWidth()); }
int QtListMetrics::maxCharWidth() const { return std::max(1, QFontMetrics(font(0)).maxWidth()); }
int QtListMetrics::maxNumCharWidth() const {
  const QFontMetrics fm(font(0));
  int w = 1;
  for (char c = '0'; c <= '8'; ++c) w = std::max(w, fm.horizontalAdvance(QChar(c)));
  return w;
}
int QtListMetrics::textWidth(const std::string& text, int variant) const {
  return QFontMetrics(font(variant)).horizontalAdvance(latin1(text));
}
int QtListMetrics::textHeight() const { return QFontMetrics(font(0)).height(); }

// ---- VRXListModel ----

VRXListModel::VRXListModel(VRXListView* view) : QAbstractTableModel(view), view_(view) {}

int VRXListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int VRXListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

// Collects a row from the core the first time it is asked for and answers from the cache until
// refresh empties it. Model rows count from 0 and buffer entries from 1, so model row 0 is entry
// 1. The returned reference points into the cache and must not be kept across a refresh. A row
// outside the cache gives an empty list.
const std::vector<ListCell>& VRXListModel::cells(int row) const {
  static const std::vector<ListCell> none;
  if (row < 0 || row >= static_cast<int>(cache_.size())) return none;
  auto& slot = cache_[static_cast<size_t>(row)];
  if (!slot) {
    ListControl& core = view_->core();
    slot = core.collectRow(core.entry(row + 1), row + 1);
  }
  return *slot;
}

// Joins the text cells of one column, without colours or format bytes. The delegate does not use
// this string; it reads the cells themselves.
QVariant VRXListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  std::string text;
  for (const ListCell& c : cells(index.row())) {
    if (c.column != index.column() || c.kind != ListCell::kText) continue;
    text += withoutFormatBytes(c.align == kAlignColored ? parseColoredText(c.text).body : c.text);
  }
  return latin1(text);
}

// Must run whenever the rows or their contents change, as it is what empties the cell cache. A new
// row or column count needs a full model reset, because Qt keeps its sections by those counts;
// otherwise a dataChanged for the whole table is enough.
void VRXListModel::refresh() {
  ListControl& core = view_->core();
  const int rows = core.rowsShown();
  const int columns = core.listLayout().columnCount();
  if (rows != rows_ || columns != columns_) {
    beginResetModel();
    rows_ = rows;
    columns_ = columns;
    cache_.assign(static_cast<size_t>(rows), std::nullopt);
    endResetModel();
    return;
  }
  cache_.assign(static_cast<size_t>(rows), std::nullopt);
  // With no rows or no columns there is no valid corner index to report.
  if (rows > 0 && columns > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
}

// ---- VRXListDelegate ----

VRXListDelegate::VRXListDelegate(VRXListView* view) : QStyledItemDelegate(view), view_(view) {}

namespace {

// Draws in the largest square that fits, centred in r after a margin of 2 pixels: a 40 by 20 area
// becomes 36 by 16, so the square has side 16 and starts 12 pixels from the left. Kind 0 is a
// heavy tick, 1 a circle, 2 a thin tick and any other value a dash.
void drawGraphic(QPainter* p, QRect r, int kind, const QColor& pen, const QColor& bg) {
  r.adjust(2, 2, -2, -2);
  const int side = std::min(r.width(), r.height());
  // Very small cells leave nothing to draw in once the margin is off.
  if (side <= 0) return;
  r = QRect(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
  p->save();
  p->setRenderHint(QPainter::Antialiasing, kind == 1);
  p->setPen(QPen(pen, kind == 1 ? 2 : 1));
  p->setBrush(bg);
  const int mid = r.top() + r.height() / 2;
  switch (kind) {
    case 0:
      // The strokes are thickened by repeating one-pixel lines side by side, three for the short
      // arm and four for the long one.
      for (int k = 0; k <= 2; ++k) p->drawLine(r.left() + k, mid - 2, r.left() + k, r.bottom());
      for (int k = 0; k <= 3; ++k) p->drawLine(r.left() + k, r.bottom(), r.right() + k, r.top());
      break;
    case 1:
      p->drawEllipse(r);
      break;
    case 2:
      for (int k = 0; k <= 1; ++k) {
        p->drawLine(r.left() + k, mid, r.left() + k, r.bottom());
        p->drawLine(r.left() + k, r.bottom(), r.right() + k, r.top());
      }
      break;
    default:
      p->drawLine(r.left(), mid, r.right(), mid);
      break;
  }
  p->restore();
}

}  // namespace

// Paints one cell in layers: row colour, divider lines, then each ListCell of this column in its
// stored order, so a later one lies over an earlier one. Selection, enabled state and focus are
// read from the core and the view, not from the option's state flags.
void VRXListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  ListControl& core = view_->core();
  const QtListMetrics& m = view_->listMetrics();
  const int row = index.row() + 1;
  const int col = index.column();
  const ListHandle h = core.entry(row);
  const bool selected = core.isSelected(h);
  const bool enabled = core.active && view_->isEnabled();
  const bool focused = view_->hasFocus();
  const ListLayout& lay = core.listLayout();
  const int divider = lay.vertDividerWidth();
  // The divider pixels belong to the section but not to the cell, so the colour fill and the text
  // stop short of them.
  QRect cell = option.rect.adjusted(0, 0, -divider, -lay.horizDividerHeight());
  // The last column's colour runs to the right edge.
  QRect back = cell;
  if (col == lay.columnCount() - 1) back.setRight(view_->viewport()->width());
  p->save();
  p->fillRect(back, qcolor(core.rowBkColor(row, col, selected, enabled, focused)));
  if (divider > 0) {
    p->setPen(kDividerColor);
    p->drawLine(option.rect.right(), option.rect.top(), option.rect.right(), option.rect.bottom());
    p->drawLine(back.left(), option.rect.bottom(), back.right(), option.rect.bottom());
  }
  // An entry past the last row still gets its background and dividers, which fills the window
  // below a short list.
  if (RowNavigator::isNullHandle(h)) {
    p->restore();
    return;
  }
  const QRect text = cell.adjusted(ListLayout::kCellMarginX, ListLayout::kCellMarginY, -ListLayout::kCellMarginX,
                                   -ListLayout::kCellMarginY);
  // Long text and large images are cut at the cell margins and cannot run into the next column.
  // The restore at the end lifts the clip.
  p->setClipRect(text);
  const QColor fg = qcolor(core.rowTextColor(row, col, selected, enabled, focused));
  const bool wrap = lay.linesPerRow() > 1;
  for (const ListCell& c : view_->listModel()->cells(index.row())) {
    if (c.column != col) continue;
    if (c.kind == ListCell::kGraphic) {
      drawGraphic(p, text, c.graphic, qcolor(core.textColor(selected, enabled)),
                  qcolor(core.rowBkColor(row, col, selected, enabled, focused)));
      continue;
    }
    if (c.kind == ListCell::kImage) {
      // The cell holds its image list as an untyped pointer, so it has to point to a VRXImageList
      // that is still alive when the row is painted. An index outside the list draws nothing.
      const auto* images = static_cast<const VRXImageList*>(c.images);
      if (!images || c.image < 0 || c.image >= static_cast<int>(images->size())) continue;
      const QPixmap& pm = (*images)[static_cast<size_t>(c.image)];
      int left = text.left();
      // An image wider than the cell starts at the left edge, so that its left part is the one
      // that shows.
      if (!c.noCentring && text.width() > pm.width()) left += (text.width() - pm.width()) / 2;
      p->drawPixmap(left, text.top(), pm);
      continue;
    }
    std::string body = c.text;
    QColor textColor = fg;
    int offset = 0;
    bool rich = isRichText(body);
    // Coloured text brings its own colours, which replace the row's even when the row is selected.
    // Its body then takes the rich text path, left-aligned because offset stays 0.
    if (c.align == kAlignColored) {
      const ColoredText ct = parseColoredText(body);
      p->fillRect(text, qcolor(ct.background));
      textColor = qcolor(ct.text);
      body = ct.body;
      rich = true;
    } else if (rich) {
      const int w = richTextWidth(body, m);
      // Rich text is placed piece by piece, so alignment is a shift worked out from its full
      // width: 60 pixels of text in a 100 pixel cell move by 40 for right and 20 for centre. Text
      // wider than the cell starts at 0.
      if (c.align == kAlignRight) offset = std::max(0, text.width() - w);
      if (c.align == kAlignCentre) offset = std::max(0, (text.width() - w) / 2);
    }
    if (rich) {
      const int limit = c.align == kAlignColored ? 0 : text.width() + offset;
      const QFontMetrics base(m.font(0));
      for (const RichPiece& piece : layoutRichText(body, m, wrap, limit, lay.linesPerRow())) {
        const QFont& f = m.font(fontVariant(piece.attr));
        QColor color = textColor;
        // Red pieces keep their red in a selected row unless the core says that red follows the
        // selection.
        if (piece.attr & kAttrRed) {
          color = selected && core.redFollowsSelection() ? qcolor(core.textColor(selected, enabled))
                                                          : qcolor(core.redTextColor());
        }
        p->setFont(f);
        p->setPen(color);
        // drawText with a point takes the baseline, not the top, hence the ascent. The plain
        // font's ascent serves all pieces, so bold and italic parts of a line sit at one level.
        p->drawText(text.left() + offset + piece.x, text.top() + piece.line * m.textHeight() + base.ascent(),
                    latin1(piece.text));
      }
      continue;
    }
    int flags = Qt::TextSingleLine;
    const bool single = singleLineRow(lay.rowHeight(m), m.textHeight());
    // With room for one line only the first line of the text is drawn; otherwise the text wraps by
    // words, and TextSingleLine has to go because it would turn line breaks into spaces.
    if (single || !wrap) {
      body = firstLine(body);
    } else {
      flags = Qt::TextWordWrap;
    }
    flags |= c.align == kAlignRight ? Qt::AlignRight : (c.align == kAlignCentre ? Qt::AlignHCenter : Qt::AlignLeft);
    flags |= Qt::AlignTop;
    p->setFont(m.font(0));
    p->setPen(textColor);
    p->drawText(text, flags, latin1(body));
  }
  p->restore();
}

// ---- VRXListHeader ----

VRXListHeader::VRXListHeader(VRXListView* view) : QHeaderView(Qt::Horizontal, view), view_(view) {
  setObjectName(QStringLiteral("header"));
  setSectionsClickable(false);
  setSectionsMovable(false);
  setHighlightSections(false);
  setMinimumSectionSize(0);
  setSectionResizeMode(QHeaderView::Fixed);
  setStretchLastSection(false);
  setMouseTracking(true);
}

// The header is created before a core is attached, so until then Qt's own height has to do.
QSize VRXListHeader::sizeHint() const {
  if (!view_->hasCore()) return QHeaderView::sizeHint();
  const ListControl& core = view_->core();
  return QSize(QHeaderView::sizeHint().width(), core.listLayout().hdrHeight(view_->listMetrics()));
}

// The style draws an empty section and the titles are drawn over it here, line by line, because a
// header may have several lines and titles that are shapes or images. Only the bottom line can
// carry a sort indicator.
void VRXListHeader::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
  ListControl& core = view_->core();
  const QtListMetrics& m = view_->listMetrics();
  QStyleOptionHeader opt;
  initStyleOption(&opt);
  opt.rect = rect;
  opt.section = logicalIndex;
  opt.text.clear();
  opt.sortIndicator = QStyleOptionHeader::None;
  p->save();
  style()->drawControl(QStyle::CE_HeaderSection, &opt, p, this);
  p->setPen(qcolor(core.hdrTextColor()));
  p->setFont(m.font(0));
  const ListLayout& lay = core.listLayout();
  const int lineH = lay.hdrTextHeight(m);
  for (int line = 0; line < lay.hdrLineCount(); ++line) {
    const HeaderTitle t = parseHeaderTitle(lay.title(line, logicalIndex));
    QRect cell(rect.left() + ListLayout::kCellMarginX, rect.top() + ListLayout::kCellMarginY + line * lineH,
               std::max(0, rect.width() - 2 * ListLayout::kCellMarginX - lay.vertDividerWidth()), lineH);
    const int align = t.align == kAlignRight ? Qt::AlignRight : (t.align == kAlignCentre ? Qt::AlignHCenter : Qt::AlignLeft);
    if (line == lay.hdrLineCount() - 1) {
      const int state = core.hdrCellState(logicalIndex);
      const int shape = state >= 8 ? core.sortIndicatorShape(state) : 0;
      if (shape != 0) {
        const int iw = core.sortIndicatorWidth();
        // Titles that are not text count as a square with the height of a line.
        int tw = t.kind == HeaderTitle::kText ? QFontMetrics(m.font(0)).horizontalAdvance(latin1(t.text)) : lineH;
        tw = std::min(tw, cell.width());
        int left = align == Qt::AlignRight ? cell.right() + 1 - tw
                   : align == Qt::AlignHCenter ? cell.left() + (cell.width() - tw) / 2 : cell.left();
        int indLeft = left + tw + 4;
        const int excess = indLeft + iw - (cell.right() + 1);
        // Title and indicator move left together until the indicator fits, but the title stops at
        // the cell's left edge. With a cell of 100 from 0, a title of 90 and an indicator of 10,
        // indLeft is 94 and the excess 4; the title stays at 0 and the indicator goes to 90. The +
        // 1 is there because QRect::right() is the last pixel inside.
        if (excess > 0) {
          left -= excess;
          indLeft -= excess;
          if (left < cell.left()) left = cell.left();
        }
        // The triangle: up for ascending (8, 9), down for descending.
        const QPoint c(indLeft + iw / 2, cell.top() + cell.height() / 2);
        QPolygon tri;
        if (shape == 1) {
          tri << c + QPoint(0, -4) << c + QPoint(3, 3) << c + QPoint(-4, 3);
        } else {
          tri << c + QPoint(0, 4) << c + QPoint(3, -3) << c + QPoint(-4, -3);
        }
        p->save();
        p->setBrush(palette().color(QPalette::Light));
        p->setPen(palette().color(QPalette::Dark));
        p->drawPolygon(tri);
        p->restore();
        // Narrows the cell to the title, so the drawing below puts it beside the indicator and not
        // across it.
        cell = QRect(left, cell.top(), tw, cell.height());
      }
    }
    QRect sq = cell.adjusted(2, 2, -2, -2);
    const int side = std::max(0, std::min(sq.width(), sq.height()));
    sq = QRect(sq.left() + (sq.width() - side) / 2, sq.top() + (sq.height() - side) / 2, side, side);
    switch (t.kind) {
      case HeaderTitle::kText:
        p->drawText(cell, align | Qt::AlignVCenter | Qt::TextSingleLine, latin1(t.text));
        break;
      case HeaderTitle::kCheck:
        p->drawLine(sq.left(), sq.center().y(), sq.left(), sq.bottom());
        p->drawLine(sq.left(), sq.bottom(), sq.right(), sq.top());
        break;
      case HeaderTitle::kCircle:
        p->drawEllipse(sq);
        break;
      case HeaderTitle::kImage:
        if (view_->headerImages && t.image >= 0 && t.image < static_cast<int>(view_->headerImages->size())) {
          const QPixmap& pm = (*view_->headerImages)[static_cast<size_t>(t.image)];
          p->drawPixmap(cell.left() + std::max(0, (cell.width() - pm.width()) / 2),
                        cell.top() + std::max(0, (cell.height() - pm.height()) / 2), pm);
        }
        break;
    }
  }
  p->restore();
}

// Mouse events go to the view and end here, so QHeaderView's own press and resize handling does
// not run. The offset is 0 because the header's top is already the top of the core's coordinates.
bool VRXListHeader::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(e);
      view_->mouse(me, static_cast<int>(e->type()), 0);
      return true;
    }
    case QEvent::Paint: {
      // The base paints first, and its painter is finished before a second one opens on the same
      // viewport.
      const bool r = QHeaderView::viewportEvent(e);
      ListControl& core = view_->core();
      if (core.mouseMode() == 1 && core.sizerBarX() != 32767) {
        QPainter p(viewport());
        // XOR with white inverts the pixels beneath, so the sizer bar shows on light and dark
        // colours alike. The view draws the same bar over the rows, which makes one line down the
        // whole list.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(QRect(core.sizerBarX() - core.scrollUnit() / 2, 0, core.scrollUnit(), height()), Qt::white);
      }
      return r;
    }
    default:
      return QHeaderView::viewportEvent(e);
  }
}

// ---- VRXListView ----

VRXListView::VRXListView(QWidget* parent, const QRect* rect, uint32_t style, int id)
    : QTableView(parent), id_(id) {
  setObjectName(QStringLiteral("VRXLISTBOX"));
  qmetrics_ = std::make_unique<QtListMetrics>();
  model_ = new VRXListModel(this);
  delegate_ = new VRXListDelegate(this);
  header_ = new VRXListHeader(this);
  setHorizontalHeader(header_);
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setFocusPolicy(Qt::StrongFocus);
  // Qt's bars are off because their ranges would cover only the rows in the table. The list has
  // its own two, vbar_ and hbar_, whose ranges come from the core.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setWordWrap(false);
  setItemDelegate(delegate_);
  setModel(model_);
  setMouseTracking(true);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  vbar_->setObjectName(QStringLiteral("vscroll"));
  vbar_->setTracking(false);
  vbar_->setSingleStep(1);
  vbar_->setFocusPolicy(Qt::NoFocus);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  hbar_->setObjectName(QStringLiteral("hscroll"));
  hbar_->setFocusPolicy(Qt::NoFocus);
  hbar_->hide();
  // actionTriggered comes from user actions and not from setValue, so setting a bar from the
  // core's state does not return here as a new scroll request.
  connect(vbar_, &QScrollBar::actionTriggered, this, [this](int a) { vAction(a); });
  connect(hbar_, &QScrollBar::actionTriggered, this, [this](int a) { hAction(a); });
  timer_.setInterval(125);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Runs only while hookTimer has the timer on, eight times a second.
    core_->onTimer((QGuiApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
  });
  if (rect) setGeometry(*rect);
  if (style & kWsDisabled) setEnabled(false);
}

VRXListView::~VRXListView() = default;

// Connects the core to this view. The metrics object stays the view's, so the core must not use it
// after the view is gone. Scroll-bar size and palette colours are copied, and the frame is chosen
// to match the core's border style, since feedSize adds the core's border width back to the
// viewport.
void VRXListView::attachCore(ListControl* core) {
  core_ = core;
  core_->setMetrics(qmetrics_.get());
  core_->vScrollWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  core_->hScrollHeight = core_->vScrollWidth;
  const QPalette pal = palette();
  core_->systemColors.highlight = colorRef(pal.color(QPalette::Highlight));
  core_->systemColors.highlightText = colorRef(pal.color(QPalette::HighlightedText));
  core_->systemColors.grayText = colorRef(pal.color(QPalette::Disabled, QPalette::Text));
  core_->systemColors.buttonText = colorRef(pal.color(QPalette::ButtonText));
  if (core_->listLayout().borderStyle == 2) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
  } else if (core_->listLayout().borderStyle == 1) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
}

// The core counts in whole-window terms, header and border included. A viewport of 300 by 200 with
// a border of 2 and a header of 20 is reported as 304 by 224.
void VRXListView::feedSize() {
  const ListLayout& lay = core_->listLayout();
  const int border = lay.borderWidth();
  const int hdr = lay.hdrHeight(*qmetrics_);
  core_->setClientSize(viewport()->width() + 2 * border, viewport()->height() + hdr + 2 * border);
}

void VRXListView::syncFromCore() {
  // Resizing the header below changes the viewport and can bring a resize event back into this
  // method; syncing_ turns that second call away.
  if (!core_ || syncing_) return;
  syncing_ = true;
  // The core settles its layout before any width or height is read from it.
  prepareCore();
  const ListLayout& lay = core_->listLayout();
  const int pitch = lay.rowPitch(*qmetrics_);
  verticalHeader()->setDefaultSectionSize(std::max(1, pitch));
  // The model must have its new column count before the loop below, since resizeSection can only
  // work on sections that exist.
  model_->refresh();
  for (int i = 0; i < lay.columnCount(); ++i) header_->resizeSection(i, lay.columnPitch(i));
  header_->setFixedHeight(lay.hdrHeight(*qmetrics_));
  if (lay.hdrHeight(*qmetrics_) == 0) header_->hide(); else header_->show();
  hookThumb();
  hookHorz();
  placeBars();
  syncing_ = false;
  viewport()->update();
  header_->viewport()->update();
}

// The bars lie over the table inside the frame, not in Qt's own bar areas. The vertical one stops
// above the horizontal one, and the horizontal one ends left of the vertical one even when that is
// hidden. raise keeps both above the viewport and the header.
void VRXListView::placeBars() {
  const QRect cr = contentsRect();
  const int w = core_->vScrollWidth;
  const int hdr = core_->listLayout().hdrHeight(*qmetrics_);
  const bool hOn = core_->horzScrollOn() && core_->allowsHorzScroll();
  const int hh = hOn ? core_->hScrollHeight : 0;
  vbar_->setGeometry(cr.right() + 1 - w, cr.top(), w, std::max(0, cr.height() - hh));
  vbar_->setVisible(!core_->hidesVScrollBar());
  hbar_->setGeometry(cr.left(), cr.bottom() + 1 - hh, std::max(0, cr.width() - w), hh);
  hbar_->setVisible(hOn);
  vbar_->raise();
  hbar_->raise();
  (void)hdr;
}

void VRXListView::getMinSize(QSize* size, int rows) {
  const ListSize s = core_->listLayout().getMinSize(*qmetrics_, rows, core_->vScrollWidth);
  // getMinSize measures for itself: the widths of the next layout are worked
  // out again.
  core_->listLayout().layoutPending = true;
  *size = QSize(s.width, s.height);
}

// A pending layout needs the full sync; otherwise fresh cells and a new thumb are enough. During a
// sync nothing is done, because the sync refreshes the model and repaints by itself.
void VRXListView::hookInvalidate() {
  if (!core_) return;
  if (core_->listLayout().layoutPending) {
    syncFromCore();
    return;
  }
  if (syncing_) return;
  model_->refresh();
  hookThumb();
  viewport()->update();
}

void VRXListView::hookHeader() {
  if (header_) header_->viewport()->update();
}

void VRXListView::hookThumb() {
  if (!core_ || !vbar_) return;
  const QSignalBlocker block(vbar_);
  vbar_->setRange(core_->thumbMin(), std::max(core_->thumbMin(), core_->thumbMax()));
  vbar_->setPageStep(std::max(1, core_->rowsShown()));
  // While actionTriggered is being handled, Qt has moved the slider but not yet set its value, and
  // takes the slider position as the value afterwards. The core's answer must therefore go into
  // the slider position; a value set here would be overwritten.
  if (inAction_) {
    vbar_->setSliderPosition(core_->thumbPos());
  } else {
    vbar_->setValue(core_->thumbPos());
  }
}

void VRXListView::hookHorz() {
  if (!core_ || !hbar_) return;
  {
    const QSignalBlocker block(hbar_);
    hbar_->setRange(0, core_->horzRange());
    hbar_->setPageStep(std::max(1, core_->insideWidth()));
    hbar_->setSingleStep(core_->scrollUnit());
    hbar_->setValue(core_->horzOffset());
  }
  // Qt's hidden bar is set with its signals on: its change of value is what scrolls the columns
  // and the header.
  horizontalScrollBar()->setRange(0, core_->horzRange());
  horizontalScrollBar()->setValue(core_->horzOffset());
}

void VRXListView::hookBeep() {
  ++beeps_;
  QApplication::beep();
}

void VRXListView::hookMessage(const std::string& text) { MsgBox(text, 0); }

void VRXListView::hookTimer(bool on) {
  // Starting a running timer would restart its interval, so repeated calls could hold off the
  // tick.
  if (on && !timer_.isActive()) timer_.start();
  if (!on) timer_.stop();
}

// Turns a bar action into a core scroll code. The core decides where the list goes, and the thumb
// then takes the position it reports, not the one Qt worked out.
void VRXListView::vAction(int action) {
  int code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = kSbLineDown; break;
    case QAbstractSlider::SliderSingleStepSub: code = kSbLineUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kSbPageDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kSbPageUp; break;
    case QAbstractSlider::SliderToMinimum: code = kSbTop; break;
    case QAbstractSlider::SliderToMaximum: code = kSbBottom; break;
    case QAbstractSlider::SliderMove:
      // Without tracking this arrives once, when the thumb is released.
      if (vbar_->isSliderDown()) return;
      code = kSbThumbPosition;
      break;
    default:
      return;
  }
  // Set before the core runs, so that a hookThumb call made during the scroll also writes the
  // slider position.
  inAction_ = true;
  core_->onVScroll(code, vbar_->sliderPosition());
  hookThumb();
  inAction_ = false;
}

// Uses the same codes as the vertical bar, with down for right and up for left. Unlike there,
// moves during a drag are passed on at once, so the columns follow the thumb.
void VRXListView::hAction(int action) {
  int code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = kSbLineDown; break;
    case QAbstractSlider::SliderSingleStepSub: code = kSbLineUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kSbPageDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kSbPageUp; break;
    case QAbstractSlider::SliderToMinimum: code = kSbTop; break;
    case QAbstractSlider::SliderToMaximum: code = kSbBottom; break;
    case QAbstractSlider::SliderMove: code = kSbThumbPosition; break;
    default: return;
  }
  core_->onHScroll(code, hbar_->sliderPosition());
  hbar_->setSliderPosition(core_->horzOffset());
}

// The base method works out ranges from the table's own size, so the core's values have to be put
// back after it. The vertical position stays 0 because table row 0 is already the top row on
// screen.
void VRXListView::updateGeometries() {
  QTableView::updateGeometries();
  if (!core_) return;
  // Qt's own bars stay hidden; the horizontal one carries the logic's offset.
  horizontalScrollBar()->setRange(0, core_->horzRange());
  horizontalScrollBar()->setValue(core_->horzOffset());
  verticalScrollBar()->setValue(0);
}

// A vertical shift is dropped: the core scrolls by changing the handles in the rows, and moving
// the pixels as well would shift them twice.
void VRXListView::scrollContentsBy(int dx, int) { QTableView::scrollContentsBy(dx, 0); }

void VRXListView::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  if (!core_) return;
  // The core must know the new size before the sync, which takes the number of rows and the layout
  // from it. A hidden list leaves the sync to showEvent.
  feedSize();
  if (isVisible()) syncFromCore();
  placeBars();
}

void VRXListView::showEvent(QShowEvent* e) {
  QTableView::showEvent(e);
  if (!core_) return;
  feedSize();
  syncFromCore();
}

// Only a hide asked for by the program ends the core. One that comes from the window system, such
// as minimising, leaves it in place for when the window returns.
void VRXListView::hideEvent(QHideEvent* e) {
  // The window's end as the dialog closes: the subclass is still complete.
  if (core_ && !e->spontaneous()) destroyCore();
  QTableView::hideEvent(e);
}

void VRXListView::paintEvent(QPaintEvent* e) {
  if (!core_) return;
  // The last chance to apply a changed layout before the old one would be painted.
  if (core_->listLayout().layoutPending) {
    feedSize();
    syncFromCore();
  }
  QTableView::paintEvent(e);
  QPainter p(viewport());
  if (hasFocus()) {
    int row = core_->handleRowNo(core_->getCursor());
    // With the cursor off screen the focus frame goes to row 1, so the list still shows that it
    // has the focus. A locked cursor that is off screen gets no frame.
    if (row == 0 && !core_->isCursorLocked()) row = 1;
    if (row > 0 && row <= core_->rowsShown()) {
      const int pitch = core_->listLayout().rowPitch(*qmetrics_);
      QStyleOptionFocusRect fr;
      fr.initFrom(this);
      // The frame steps by the pitch, which includes the divider, but is only as high as the row
      // itself: at a pitch of 17, row 3 starts at 34.
      fr.rect = QRect(0, (row - 1) * pitch, viewport()->width() - core_->vScrollWidth,
                      core_->listLayout().rowHeight(*qmetrics_));
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
    }
  }
  if (core_->mouseMode() == 1 && core_->sizerBarX() != 32767) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(QRect(core_->sizerBarX() - core_->scrollUnit() / 2, 0, core_->scrollUnit(), viewport()->height()),
               Qt::white);
  }
}

void VRXListView::keyPressEvent(QKeyEvent* e) {
  if (core_->mouseMode() != 0) return;  // keys wait while the mouse works
  const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
  const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
  ListKey key;
  switch (e->key()) {
    case Qt::Key_Space: key = ListKey::kSpace; break;
    case Qt::Key_PageUp: key = ListKey::kPageUp; break;
    case Qt::Key_PageDown: key = ListKey::kPageDown; break;
    case Qt::Key_End: key = ListKey::kEnd; break;
    case Qt::Key_Home: key = ListKey::kHome; break;
    case Qt::Key_Up: key = ListKey::kUp; break;
    case Qt::Key_Down: key = ListKey::kDown; break;
    case Qt::Key_Left: key = ListKey::kLeft; break;
    case Qt::Key_Right: key = ListKey::kRight; break;
    default:
      // Other keys go to QWidget and not to QTableView, whose own key search and navigation would
      // act on the table. QWidget ignores them, so a parent dialog can still act on Enter or
      // Escape.
      QWidget::keyPressEvent(e);
      return;
  }
  core_->onKeyDown(key, shift, ctrl);
  viewport()->update();
  e->accept();
}

// Takes events from the rows and from the header in one coordinate system, with y = 0 at the
// header's top. The row handlers therefore pass the header height as yOffset: with a header of 20,
// a click at 5 in the rows reaches the core as 25.
void VRXListView::mouse(QMouseEvent* e, int kind, int yOffset) {
  const int x = static_cast<int>(e->position().x());
  const int y = static_cast<int>(e->position().y()) + yOffset;
  const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
  const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
  int button = 1;
  if (e->button() == Qt::RightButton) button = 2;
  if (e->button() == Qt::MiddleButton) button = 3;
  switch (kind) {
    case QEvent::MouseButtonPress:
      core_->onButtonDown(x, y, button, false, shift, ctrl);
      break;
    case QEvent::MouseButtonDblClick:
      core_->onButtonDown(x, y, button, true, shift, ctrl);
      break;
    case QEvent::MouseMove: {
      core_->onMouseMove(x, y, ctrl);
      // The split cursor shows while a column is being sized, or when an idle mouse is over a
      // sizer spot of a list that allows sizing.
      const bool sizing = core_->mouseMode() == 1 ||
                          (core_->mouseMode() == 0 && core_->columnsSizable() && core_->inColumnSizerHotspot(x, y) >= 0);
      if (sizing) {
        header_->setCursor(Qt::SplitHCursor);
      } else {
        header_->unsetCursor();
      }
      // The sizer bar crosses both widgets, so both repaint as it moves.
      if (core_->mouseMode() == 1) {
        header_->viewport()->update();
        viewport()->update();
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      // Presses of all three buttons reach the core, but only the left button's release does.
      if (e->button() == Qt::LeftButton) core_->onButtonUp(x, y, shift, ctrl);
      break;
    default:
      break;
  }
  viewport()->update();
  e->accept();
}

void VRXListView::mousePressEvent(QMouseEvent* e) {
  mouse(e, QEvent::MouseButtonPress, core_->listLayout().hdrHeight(*qmetrics_));
}
void VRXListView::mouseDoubleClickEvent(QMouseEvent* e) {
  mouse(e, QEvent::MouseButtonDblClick, core_->listLayout().hdrHeight(*qmetrics_));
}
void VRXListView::mouseMoveEvent(QMouseEvent* e) {
  mouse(e, QEvent::MouseMove, core_->listLayout().hdrHeight(*qmetrics_));
}
void VRXListView::mouseReleaseEvent(QMouseEvent* e) {
  mouse(e, QEvent::MouseButtonRelease, core_->listLayout().hdrHeight(*qmetrics_));
}

void VRXListView::wheelEvent(QWheelEvent* e) {
  // Qt gives the wheel angle in eighths of a degree, 120 for one notch of a common mouse, positive
  // away from the user.
  core_->onMouseWheel(e->angleDelta().y());
  hookThumb();
  e->accept();
}

void VRXListView::focusInEvent(QFocusEvent* e) {
  QTableView::focusInEvent(e);
  // Focus changes the row colours as well as the focus frame, so all rows repaint.
  viewport()->update();
}

void VRXListView::focusOutEvent(QFocusEvent* e) {
  core_->onKillFocus();
  QTableView::focusOutEvent(e);
  viewport()->update();
}

void VRXListView::changeEvent(QEvent* e) {
  // The event can arrive before a core is attached, hence the test. The refresh makes the core
  // collect its cells again under the new state.
  if (e->type() == QEvent::EnabledChange && core_) {
    core_->enabled = isEnabled();
    model_->refresh();
    viewport()->update();
  }
  QTableView::changeEvent(e);
}

// A list deleted while it is shown gets no hide event first (that comes
// only with its dialog): its last column widths are written here.
EZList::~EZList() {
  // The Qt base classes are destroyed after this body, so isVisible still tells whether the list
  // is on screen.
  if (isVisible()) writeProfileOnDelete();
}
EZList_Array::~EZList_Array() {
  // A list that is already hidden at this point writes nothing here.
  if (isVisible()) writeProfileOnDelete();
}

}  // namespace vr
