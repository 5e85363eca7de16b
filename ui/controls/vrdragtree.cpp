/*
 * Lets the user drag tree items with the mouse, and holds two small widgets, a self-painted tip
 * and a label coloured by mode. In the tree, a press is remembered, a move beyond the drag
 * distance calls beginDrag, further moves go to dragMove, and the release goes to endDrag, which
 * refuses the drop or passes it to dropItem. A non-null dragItem_ is what marks a running drag.
 * One timer serves both edge scrolling and expanding, and it works from the position stored by the
 * last move.
 */
#include "ui/controls/vrdragtree.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "ui/controls/vrmsgbox.h"

namespace vr {

DragDropTree::DragDropTree(QWidget* parent) : QTreeWidget(parent) {
  connect(&timer_, &QTimer::timeout, this, [this] { onTimer(); });
}

bool DragDropTree::IsChildOf(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
  // The walk starts at the item itself, so an item counts as its own descendant; a null item gives
  // false.
  for (const QTreeWidgetItem* p = item; p != nullptr; p = p->parent())
    if (p == ancestor) return true;
  return false;
}

bool DragDropTree::beginDrag(QTreeWidgetItem* item) {
  if (item == nullptr || item->parent() == nullptr) return false;
  dragItem_ = item;
  // With the grab, moves and the release still arrive when the cursor leaves the viewport, which
  // the bands reaching 20 pixels outside it rely on.
  viewport()->grabMouse();
  return true;
}

void DragDropTree::dragMove(const QPoint& pos) {
  if (!dragging()) return;
  // Each move restarts the wait, so the first tick comes only after the cursor has rested for
  // hoverDelay.
  timer_.stop();
  lastPos_ = pos;
  QTreeWidgetItem* over = itemAt(pos);
  // NoUpdate moves the current item along with the cursor but leaves the selection alone.
  setCurrentItem(over != nullptr ? over : dragItem_, 0, QItemSelectionModel::NoUpdate);
  viewport()->setCursor(over != nullptr ? Qt::ArrowCursor : Qt::ForbiddenCursor);
  const int h = viewport()->height();
  const bool top = pos.y() >= -20 && pos.y() <= scrollZone;
  // With a height of 200 and a scrollZone of 16, the bottom band runs from 184 to 220 and the top
  // one from -20 to 16.
  const bool bottom = pos.y() >= h - scrollZone && pos.y() <= h + 20;
  if (top || bottom || (over != nullptr && !over->isExpanded())) timer_.start(hoverDelay);
}

void DragDropTree::onTimer() {
  // Changes from the longer first delay to the scroll interval; the timer repeats until it is
  // stopped.
  timer_.start(scrollInterval);
  const QPoint pos = lastPos_;
  const int h = viewport()->height();
  const bool top = pos.y() >= -20 && pos.y() <= scrollZone;
  const bool bottom = pos.y() >= h - scrollZone && pos.y() <= h + 20;
  if (top || bottom) {
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    bar->triggerAction(top ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    if (bar->value() != before) return;  // keeps scrolling
    // The bar did not move, so it is at its end: scrolling stops and the item under the cursor may
    // be expanded instead.
    timer_.stop();
  }
  QTreeWidgetItem* over = itemAt(pos);
  if (over != nullptr && over->childCount() > 0 && !over->isExpanded()) {
    over->setExpanded(true);
    timer_.stop();
  }
}

void DragDropTree::endDrag(const QPoint& pos, bool altHeld) {
  if (!dragging()) return;
  timer_.stop();
  viewport()->releaseMouse();
  viewport()->unsetCursor();
  QTreeWidgetItem* dragged = dragItem_;
  // Cleared before the drop, so dragging() is already false when dropItem runs; dragged keeps the
  // pointer.
  dragItem_ = nullptr;
  QTreeWidgetItem* target = itemAt(pos);
  if (target == nullptr) return;
  copyDrop = copyAllowed && altHeld;
  // Only moves are refused. A copy may land on the item itself or inside it, because the clone is
  // complete before it is added.
  if (!copyDrop) {
    const char* refusal = nullptr;
    if (target == dragged)
      refusal = "An item can't be dropped onto itself.";
    else if (target == dragged->parent())
      refusal = "An item can't be dropped onto its parent.";
    else if (IsChildOf(target, dragged))
      refusal = "An item can't be dropped onto one of its children.";
    if (refusal != nullptr) {
      // The drag counts as running while the message is shown, so dragItem() still names the
      // refused item.
      dragItem_ = dragged;
      MsgBox(refusal, 0, "");
      dragItem_ = nullptr;
      return;
    }
  }
  dropItem(target, dragged);
}

void DragDropTree::dropItem(QTreeWidgetItem* target, QTreeWidgetItem* dragged) {
  if (copyDrop) {
    target->addChild(dragged->clone());
    return;
  }
  QTreeWidgetItem* parent = dragged->parent();
  // addChild ignores an item that still has a parent, so it must be detached first. removeChild
  // does not delete it, and target then takes ownership.
  if (parent != nullptr) parent->removeChild(dragged);
  target->addChild(dragged);
}

void DragDropTree::mousePressEvent(QMouseEvent* ev) {
  QTreeWidget::mousePressEvent(ev);
  pressItem_ = itemAt(ev->position().toPoint());
  pressPos_ = ev->position().toPoint();
}

void DragDropTree::mouseMoveEvent(QMouseEvent* ev) {
  const QPoint pos = ev->position().toPoint();
  // For a root item beginDrag refuses, and the move falls through to the tree's normal handling.
  if (!dragging() && pressItem_ != nullptr && (ev->buttons() & Qt::LeftButton) &&
      (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
    beginDrag(pressItem_);
  }
  if (dragging()) {
    dragMove(pos);
    return;
  }
  QTreeWidget::mouseMoveEvent(ev);
}

void DragDropTree::mouseReleaseEvent(QMouseEvent* ev) {
  pressItem_ = nullptr;
  if (dragging()) {
    endDrag(ev->position().toPoint(), ev->modifiers() & Qt::AltModifier);
    return;
  }
  QTreeWidget::mouseReleaseEvent(ev);
}

// ---- VRToolTip ----

VRToolTip::VRToolTip(QWidget* parent) : QWidget(parent, Qt::ToolTip) {}

void VRToolTip::setTipText(const QString& text) {
  text_ = text;
  update();
}

void VRToolTip::onTimer(const QPoint& cursor) {
  // Rest means the same position on two ticks in a row; the first tick at a new place only stores
  // it.
  if (cursor == last_) {
    popTip();
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  } else {
    last_ = cursor;
  }
}

void VRToolTip::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
  p.setPen(palette().color(QPalette::ToolTipText));
  p.setFont(getFont());
  p.drawText(rect().adjusted(marginX, marginY, 0, 0), Qt::AlignLeft | Qt::AlignTop, text_);
}

// ---- ModeStatic ----

ModeStatic::ModeStatic(QColor first, QColor second, QColor third, QWidget* parent)
    : QLabel(parent), colors_{first, second, third} {
  // Without this the label would not paint the Window colour that setMode puts in the palette.
  setAutoFillBackground(true);
  setMode(0);
}

void ModeStatic::setMode(int mode) {
  mode_ = mode;
  QPalette pal = palette();
  QColor back, text = pal.color(QPalette::WindowText);
  switch (mode) {
    case 0: back = colors_[2]; break;
    case 1: back = colors_[1]; break;
    case 4: back = colors_[1], text = QColor(255, 0, 0); break;
    default: back = colors_[0], text = Qt::white; break;
  }
  pal.setColor(QPalette::Window, back);
  pal.setColor(QPalette::WindowText, text);
  setPalette(pal);
}

}  // namespace vr
