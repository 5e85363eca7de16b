// A tree whose items the user drags onto other items (Alt held copies when
// the tree allows it), scrolling while the cursor rests near the top or
// bottom edge and expanding a collapsed item it rests on; a self-drawn tip
// window; and a static text coloured by its mode.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <string>

namespace vr {

class DragDropTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit DragDropTree(QWidget* parent = nullptr);

  bool copyAllowed = false;
  bool copyDrop = false;     // the last drop was a copy
  int hoverDelay = 500;      // ms before the first scroll or expand step
  int scrollZone = 16;       // px band at the top and bottom
  int scrollInterval = 100;  // ms between further scroll steps

  bool dragging() const { return dragItem_ != nullptr; }
  QTreeWidgetItem* dragItem() const { return dragItem_; }
  bool timerRunning() const { return timer_.isActive(); }
  static bool IsChildOf(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor);

  // The drag's steps, driven by the mouse (and by tests): start on an item
  // (root items cannot be dragged), move the cursor, one timer tick, drop.
  bool beginDrag(QTreeWidgetItem* item);
  void dragMove(const QPoint& viewportPos);
  void onTimer();
  void endDrag(const QPoint& viewportPos, bool altHeld);

 protected:
  // Moves or copies dragged onto target; the default moves it.
  virtual void dropItem(QTreeWidgetItem* target, QTreeWidgetItem* dragged);
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QTreeWidgetItem* dragItem_ = nullptr;
  QTreeWidgetItem* pressItem_ = nullptr;
  QPoint pressPos_;
  QPoint lastPos_;
  QTimer timer_;
};

// A tip window that draws its own text and runs popTip once the cursor has
// come to rest.
class VRToolTip : public QWidget {
  Q_OBJECT

 public:
  explicit VRToolTip(QWidget* parent = nullptr);
  void setTipText(const QString& text);
  QString tipText() const { return text_; }
  void setOwnFont(const QFont& font) { ownFont_ = font; hasOwnFont_ = true; }
  QFont getFont() const { return hasOwnFont_ ? ownFont_ : font(); }
  int marginX = 4, marginY = 2;
  // One tick of the rest timer at the cursor's position.
  void onTimer(const QPoint& cursor);

 protected:
  // Shows the tip; nothing here.
  virtual void popTip() {}
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont ownFont_;
  bool hasOwnFont_ = false;
  QPoint last_{-1, -1};
};

// A static text coloured by its mode: 0 the third colour, 1 the second,
// 4 red text on the second, any other white text on the first.
class ModeStatic : public QLabel {
  Q_OBJECT

 public:
  ModeStatic(QColor first, QColor second, QColor third, QWidget* parent = nullptr);
  void setMode(int mode);
  int mode() const { return mode_; }

 private:
  QColor colors_[3];
  int mode_ = 0;
};

}  // namespace vr
