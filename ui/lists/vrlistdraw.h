// How list cells and header titles read: title markers, VRX rich text (bytes
// 1, 2, 3, 4 and 5 toggle bold, italic, underline, nothing visible and red),
// its runs and word wrap, and the coloured-cell form of alignment 666.
#pragma once

#include <string>
#include <vector>

#include "ui/lists/vrlistlayout.h"
#include "ui/lists/vrlistprefs.h"

namespace vr {

enum ListAlign { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2, kAlignColored = 666 };

// A header title with its markers read: "{t}" centred, "t}" right-aligned,
// anything else left-aligned; "~0" a check mark, "~1" a circle, "~~n" image
// n of the header image list.
struct HeaderTitle {
  enum Kind { kText, kCheck, kCircle, kImage };
  std::string text;
  int align = kAlignLeft;
  Kind kind = kText;
  int image = -1;  // for kImage: -1 when the number is missing
};
HeaderTitle parseHeaderTitle(const std::string& title);

// Attribute bits of rich text.
enum : int { kAttrBold = 1, kAttrItalic = 2, kAttrUnderline = 4, kAttrRed = 16 };
inline int fontVariant(int attr) { return attr % 16; }

bool isRichText(const std::string& text);

// One run of rich text: bytes of one attribute value, or a line end.
struct RichRun {
  std::string text;
  int attr = 0;
  bool lineEnd = false;
};
// The runs of a text. Without wrap the text ends at its first carriage
// return; with wrap a carriage return and the byte after it end a line.
std::vector<RichRun> richRuns(const std::string& text, bool wrap);

// A piece placed on a line of a cell.
struct RichPiece {
  std::string text;
  int attr = 0;
  int x = 0;     // from the cell's text left
  int line = 0;  // 0-based
};
// Lays the runs out as the cell draws them: at most maxLines lines; with
// wrap, words move to the next line when they do not fit widthLimit (a limit
// of 0 means none). The width of a piece is measured in its font variant.
std::vector<RichPiece> layoutRichText(const std::string& text, const ListMetrics& m, bool wrap,
                                      int widthLimit, int maxLines);
// Width of the runs up to the first line end.
int richTextWidth(const std::string& text, const ListMetrics& m);

// Plain text in a row lower than one and a half text lines is drawn on one
// line: up to its first carriage return or line feed.
bool singleLineRow(int rowHeight, int textHeight);
std::string firstLine(const std::string& text);

// "text colour|background colour|text" of alignment 666.
struct ColoredText {
  ColorRef text = 0;
  ColorRef background = 0;
  std::string body;
};
ColoredText parseColoredText(const std::string& cell);

}  // namespace vr
