// The row buffer of the list control and navigation through its subclass.
//
// The control holds no data: it keeps the handles of the rows on screen plus
// the row just above (entry 0) and just below (entry R + 1) and asks the
// subclass, through itemMove, for neighbouring handles. Row numbers are
// 1-based positions in the window; 0 means not on screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr {

using ListHandle = int32_t;
constexpr ListHandle kNullHandle = -1;

// itemMove codes.
enum : int {
  kMoveFirst = -1,
  kMoveLast = -2,
  kMoveNext = -3,
  kMovePrev = -4,
  kMovePageUp = -5,
  kMovePageDown = -6,
};

class RowNavigator {
 public:
  static constexpr int kMaxHiddenSteps = 100000;

  RowNavigator();
  virtual ~RowNavigator() = default;

  // ---- what the subclass supplies ----
  // Non-zero and *out set when the row exists (codes above, or a scroll-bar
  // position for codes of 0 or more).
  virtual int itemMove(int code, ListHandle h, ListHandle* out);
  virtual bool isHiddenHandle(ListHandle) { return false; }
  virtual bool isCursorLocked() { return false; }
  virtual void cursorChanged(ListHandle) {}
  virtual int thumbVal(ListHandle) { return 0; }

  // ---- what the view supplies ----
  virtual void showMessage(const std::string&) {}
  virtual void invalidateListData() {}
  virtual void updateThumb(bool /*newRange*/) {}
  virtual void paintHandle(ListHandle) {}
  virtual void resetHorzThumb() {}

  static bool isNullHandle(ListHandle h) { return h == kNullHandle; }

  // ---- navigation ----
  int itemMove1(int code, ListHandle h, ListHandle* out);
  int itemMove0(int code, ListHandle h, ListHandle* out);
  void fillBuffer(ListHandle h, int mode);
  int scroll_buffer(int direction);  // 0 up, 1 down
  int normalize(ListHandle h);
  void change_cursor_h(ListHandle h);
  ListHandle wriggle(ListHandle h);
  void setCursor(ListHandle h, bool scroll);
  virtual void reload(ListHandle top, ListHandle cursor, bool scroll);

  struct DeleteRecord {
    bool bufferTouched = false;
    ListHandle newCursor = kNullHandle;
    ListHandle newTop = kNullHandle;
  };
  DeleteRecord preDelete_static(ListHandle h);
  void postDelete_static(const DeleteRecord& r, bool scroll);
  DeleteRecord preDelete_array(ListHandle h);
  virtual void postDelete_array(const DeleteRecord& r, bool scroll) { postDelete_static(r, scroll); }
  struct InsertRecord {
    ListHandle a = kNullHandle;
    ListHandle b = kNullHandle;
  };
  InsertRecord preInsert_array(ListHandle a, ListHandle b) { return {a, b}; }
  void postInsert_array(const InsertRecord& r, ListHandle inserted, bool cursorToNew, bool scroll);

  // ---- the buffer ----
  // Sets the rows shown; the buffer grows to rows + 2 entries when smaller
  // (its contents are then dropped).
  void setRowsShown(int rows);
  int rowsShown() const { return rowsShown_; }
  int rowsLoaded() const { return rowsLoaded_; }
  ListHandle entry(int i) const {
    return i >= 0 && i < static_cast<int>(buffer_.size()) ? buffer_[static_cast<size_t>(i)] : kNullHandle;
  }
  ListHandle topHandle() const { return entry(1); }
  int handleRowNo(ListHandle h) const;
  int handleArrayIdx(ListHandle h) const;
  bool topBufferLoaded() const { return !isNullHandle(entry(0)); }
  bool bottomBufferLoaded() const { return !isNullHandle(entry(rowsShown_ + 1)); }
  ListHandle bottomMostVisibleH() const;
  ListHandle getCursor() const { return cursor_; }
  int bandParity() const { return bandParity_; }
  bool navigationFailed() const { return navFailed_; }
  bool notifyCursorChanges = true;

 protected:
  void setEntry(int i, ListHandle h) {
    if (i >= 0 && i < static_cast<int>(buffer_.size())) buffer_[static_cast<size_t>(i)] = h;
  }
  ListHandle cursor_ = kNullHandle;

 private:
  void fail(const char* message);

  std::vector<ListHandle> buffer_;
  int rowsShown_ = 0;
  int rowsLoaded_ = 0;
  int bandParity_ = 0;
  bool navFailed_ = false;
};

}  // namespace vr
