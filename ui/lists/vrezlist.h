// The list built from three strings that keeps its column widths in
// "VRX.INI" (EZListCore), and the list over rows held in memory with sorting
// by any column (EZListArrayCore): the rules of both without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/lists/vrlistcontrol.h"

namespace vr {

class EZListCore : public ListControl {
 public:
  EZListCore(const std::string& colWidths, const std::string& header1, const std::string& header2);

  virtual std::string profileSection() { return "VRX List ColWidths"; }
  virtual std::string profileKey() { return {}; }
  // Only with columnsSizable and a key that is not blank.
  virtual void writeProfile();
  virtual void readProfile();

  // What the first paint does before drawing: the profile, once, now that
  // the subclass is complete.
  void prepareDraw();
  // What the window's destruction does: the last column widths are written.
  void onDestroy();
  bool profilePending() const { return profilePending_; }
  // The window is deleted while shown, with no onDestroy before: the
  // subclass is gone already, so the widths go under the section and key
  // it answered when the profile was last read or written (nothing when
  // it had none).
  void writeProfileOnDelete();

 private:
  bool profileAllowed();
  void rememberProfilePlace();
  bool profilePending_ = true;
  bool placeKnown_ = false;
  bool placeAllowed_ = false;
  std::string placeSection_;
  std::string placeKey_;
};

class EZListArrayCore : public EZListCore {
 public:
  // A sort key of one row while sortData runs.
  struct SortItem {
    std::string keyText;
    double keyNumber = 0;
    uint32_t handle = 0;
    bool numeric = false;
    int32_t first = 0;
    const std::vector<int32_t>* previousPositions = nullptr;
    int32_t previousCount = 0;
  };
  // Orders two items: by key, ties by the previous sort's positions. Rows
  // that the previous sort did not see come after those it did, by handle,
  // so that the order stays a strict weak order.
  static int qsortCompare(const SortItem* a, const SortItem* b);

  EZListArrayCore(const std::string& colWidths, const std::string& header1, const std::string& header2,
                  bool sortable);

  virtual int32_t arrayCount() { return 0; }
  virtual int32_t arrayFirst() { return 0; }

  virtual void sortData(int column);
  virtual bool isColumnSortable(int column);
  virtual bool isCollectingSortKeys() { return collecting_; }
  void columnHeaderClick(int column) override;
  int hdrCellState(int column) override;
  void getVisibleColumns(int* first, int* last) override;
  void print0(int align, int column, const std::string& text) override;
  void printGraphic(int column, int kind, int unused = 0) override;
  void printImage(int column, const void* images, int index, bool noCentring) override;
  void reload(ListHandle top, ListHandle cursor, bool scroll) override;
  void postDelete_array(const DeleteRecord& r, bool scroll) override;
  int itemMove(int code, ListHandle h, ListHandle* out) override;
  virtual int sortedItemMove(int code, ListHandle h, ListHandle* out);
  virtual int unsortedItemMove(int code, ListHandle h, ListHandle* out);
  int cmpH(ListHandle a, ListHandle b) override;
  int thumbLimits(int* minimum, int* maximum) override;
  int thumbVal(ListHandle h) override;

  int sortColumn() const { return sortColumn_; }
  bool descending() const { return descending_; }
  bool isSortable() const { return sortable_; }
  const std::vector<int32_t>& sortedHandles() const { return sortedHandles_; }

 private:
  bool sorted() const {
    return sortable_ && sortColumn_ != -1 && !sortedHandles_.empty() && !sortPositions_.empty();
  }
  void markGraphic(int column);
  bool inRows(ListHandle h) { return h >= arrayFirst() && h - arrayFirst() < arrayCount(); }

  std::vector<uint8_t> graphicColumns_;
  bool keysFound_ = false;
  bool collecting_ = false;
  bool numericSort_ = false;
  std::vector<SortItem> items_;
  int32_t currentItem_ = -1;
  bool sortable_;
  int sortColumn_ = -1;
  bool descending_ = false;
  std::vector<int32_t> sortedHandles_;
  std::vector<int32_t> sortPositions_;
  int32_t sortedCount_ = 0;
};

}  // namespace vr
