// The numeric edit's engine: amounts and counts kept in one fixed form
// (sign, integer digits grouped by "," thousands separators, exactly
// `decimals` decimals), built key by key, and the pop-up calculator's tape
// and arithmetic that open over it when an operator is typed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/controls/ctlcore/vreditcore.h"

namespace vr {

class NumEditEngine : public EditEngine {
 public:
  NumEditEngine() = default;

  bool allowNegative = true;
  bool allowBlank = false;
  bool calculatorOn = true;
  std::string lastText;  // the last text set through setWindowText, reformatted
  int32_t decimals = 0;
  int32_t digits = 0;  // longest plain text: sign, digits, point and decimals
  bool displayMode = false;  // windowText() gives the displayed form while set
  bool useSeparators = true;
  bool checkMax = false;
  int32_t maxValue = 0;
  bool checkMin = false;
  int32_t minValue = 0;

  // Called when an operator opens the pop-up calculator ("=" for m and M).
  std::function<void(char op)> openCalculator;

  // Length written digits.decimals: 9.2 gives 9 digits and 2 decimals.
  void setLength(double length);
  double getLength() const { return digits + decimals / 10.0; }
  double getDblValue() const;
  long getLongValue() const;
  const std::string& getDisplayText() const { return text_; }
  void setValue(double value);
  void setValue(int32_t value) { setValue(static_cast<double>(value)); }
  // Checks text as if typed whole and sets it when it passes; message gets
  // the reason of a refusal (or "").
  bool setValueValidate(const std::string& text, std::string* message);
  // "$" prefixes, "," and spaces removed; "0" for two points or a "." before "$".
  static std::string getRawText(const std::string& text);
  // The displayed form of text.
  std::string reformatNumString(const std::string& text) const;
  void processChar(int c, bool forwardDelete);

  // WM_SETTEXT: leading white space dropped, reformatted, kept as lastText.
  void setWindowText(const std::string& text) override;
  // WM_GETTEXT: the plain form unless displayMode is set.
  std::string windowText() const override;
  KeyResult onChar(int c) override;
  KeyResult onKeyDown(int vk, uint32_t mods) override;
  // The edit's paste: clip replaces the selection, then the whole plain
  // text must pass setValueValidate, else the last text comes back (beep).
  void paste(const std::string& clip);
  // Clear (and the clearing half of cut): the selection removed, the rest
  // reformatted.
  void clearSelection();
  // Undo: back to the text before the last change the edit made.
  void undo();

 protected:
  void applyText(const std::string& text, int caret);
  std::string undoText_;
};

// The calculator's work beside its window: tape, accumulator, pending
// operator and the window's layout numbers.
class NumCalcCore {
 public:
  static constexpr int kRows = 15;
  struct Row {
    char op = 0;
    std::string text;
  };
  struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
  };

  // source: the field that opened the calculator (not owned).
  NumCalcCore(NumEditEngine* source, char op);

  NumEditEngine& entry() { return entry_; }
  const std::vector<Row>& rows() const { return rows_; }
  double accumulator() const { return acc_; }
  char pendingOp() const { return pending_; }
  // Tape rows shown (0..15); grows with addRow.
  int rowCount() const { return static_cast<int>(rows_.size()); }

  // The warning box (text, caption); the window shows it modally. Default:
  // none, answered as OK.
  std::function<void(const std::string& text, const std::string& caption)> warn;

  // One calculator step; false when a division by 0 stopped it.
  bool onOperation(char op, bool addRow);
  void addRow(char op, const std::string& text);
  // A typed character of the entry line.
  KeyResult entryChar(int c);
  // Activation lost: finishes the pending step and writes the result into
  // the source field. A division by 0 while finishing keeps the field's
  // value; a value the field refuses keeps its text; either warns.
  void finish();
  // Esc: nothing is written.
  void cancel() { pending_ = 0; }

  // Window and entry-line rectangles for the source field's screen
  // rectangle field and the current row count.
  Rect windowRect(const Rect& field) const;
  static Rect entryRect(const Rect& window);
  // The torn edge's polygon over a strip w pixels wide.
  static std::vector<std::pair<int, int>> tornEdge(int width);

 private:
  NumEditEngine* source_;
  NumEditEngine entry_;
  std::vector<Row> rows_;
  double acc_ = 0.0;
  char pending_ = 0;
};

}  // namespace vr
