#include "ui/lists/vrlistdraw.h"

#include <cstdlib>

namespace vr {

HeaderTitle parseHeaderTitle(const std::string& title) {
  HeaderTitle t;
  std::string s = title.substr(0, 64);
  if (!s.empty() && s.back() == '}') {
    s.pop_back();
    t.align = kAlignRight;
    if (!s.empty() && s[0] == '{') {
      s.erase(0, 1);
      t.align = kAlignCentre;
    }
  }
  if (!s.empty() && s[0] == '~') {
    if (s == "~0") {
      t.kind = HeaderTitle::kCheck;
    } else if (s == "~1") {
      t.kind = HeaderTitle::kCircle;
    } else {
      t.kind = HeaderTitle::kImage;
      if (s.size() > 2 && s[1] == '~') t.image = std::atoi(s.c_str() + 2);
    }
    return t;
  }
  t.text = s;
  return t;
}

bool isRichText(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 1 && c <= 5) return true;
  return false;
}

std::vector<RichRun> richRuns(const std::string& text, bool wrap) {
  std::vector<RichRun> runs;
  int attr = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // Control bytes other than the attribute codes and CR are skipped.
    while (i < n && static_cast<unsigned char>(text[i]) >= 6 && static_cast<unsigned char>(text[i]) < 32 &&
           text[i] != '\r')
      ++i;
    if (i >= n) break;
    if (text[i] == '\r') {
      if (!wrap) break;
      runs.push_back({"\r", attr, true});
      i += 2;  // the line feed after it
      continue;
    }
    while (i < n && static_cast<unsigned char>(text[i]) >= 1 && static_cast<unsigned char>(text[i]) <= 5) {
      attr ^= 1 << (text[i] - 1);
      ++i;
    }
    size_t j = i;
    while (j < n && static_cast<unsigned char>(text[j]) > 5 && text[j] != '\r') {
      // Bytes 6 to 31 end a run; they are skipped where the next one starts.
      if (static_cast<unsigned char>(text[j]) < 32) break;
      ++j;
    }
    if (j > i) runs.push_back({text.substr(i, j - i), attr, false});
    if (j == i && i < n && static_cast<unsigned char>(text[i]) > 5 && text[i] != '\r') ++j;  // lone control byte
    i = j;
  }
  return runs;
}

int richTextWidth(const std::string& text, const ListMetrics& m) {
  int w = 0;
  for (const RichRun& r : richRuns(text, false)) w += m.textWidth(r.text, fontVariant(r.attr));
  return w;
}

namespace {

bool breakChar(char c) { return c == ' ' || c == '-'; }

}  // namespace

std::vector<RichPiece> layoutRichText(const std::string& text, const ListMetrics& m, bool wrap,
                                      int widthLimit, int maxLines) {
  std::vector<RichPiece> out;
  int x = 0;
  int line = 0;
  for (const RichRun& run : richRuns(text, wrap)) {
    if (line >= maxLines) break;
    const int variant = fontVariant(run.attr);
    if (run.lineEnd) {
      ++line;
      x = 0;
      continue;
    }
    const int w = m.textWidth(run.text, variant);
    if (!wrap || widthLimit <= 0 || w <= widthLimit - x) {
      out.push_back({run.text, run.attr, x, line});
      x += w;
      continue;
    }
    // Cut the run into the longest pieces that fit, breaking before the
    // last space or hyphen; a word longer than the line overflows.
    size_t pos = 0;
    const size_t len = run.text.size();
    while (line < maxLines && pos < len) {
      const int avail = widthLimit - x;
      const int ave = m.aveCharWidth() > 0 ? m.aveCharWidth() : 1;
      size_t k = static_cast<size_t>(avail > 0 ? avail / ave : 0);
      if (k > len - pos) k = len - pos;
      while (k > 0 && m.textWidth(run.text.substr(pos, k), variant) > avail) --k;
      bool ended = false;
      if (k < len - pos) {
        ended = true;
        size_t lastBreak = 0;  // 0: no break after the piece's first byte
        for (size_t c = 1; c < k; ++c)
          if (breakChar(run.text[pos + c])) lastBreak = c;
        if (lastBreak > 0) {
          k = lastBreak;  // the next piece starts with the space or hyphen
        } else if (k == 0 && x > 0) {
          // Nothing fits behind earlier text: the word starts the next line.
        } else {
          // No break in the piece: it runs to the end of its word, even
          // when that overflows the cell.
          size_t e = k > 0 ? k : 1;
          while (pos + e < len && !breakChar(run.text[pos + e]) &&
                 static_cast<unsigned char>(run.text[pos + e]) >= 32)
            ++e;
          k = e;
          ended = pos + k < len;
        }
      }
      if (k > 0) out.push_back({run.text.substr(pos, k), run.attr, x, line});
      pos += k;
      if (ended) {
        ++line;
        x = 0;
      } else {
        x += m.textWidth(run.text.substr(pos - k, k), variant);
      }
    }
  }
  return out;
}

bool singleLineRow(int rowHeight, int textHeight) { return rowHeight * 10 < textHeight * 15; }

std::string firstLine(const std::string& text) {
  const size_t e = text.find_first_of("\r\n");
  return e == std::string::npos ? text : text.substr(0, e);
}

ColoredText parseColoredText(const std::string& cell) {
  ColoredText c;
  const size_t a = cell.find('|');
  const size_t b = a == std::string::npos ? std::string::npos : cell.find('|', a + 1);
  c.text = static_cast<ColorRef>(std::atol(cell.c_str()));
  if (a != std::string::npos) c.background = static_cast<ColorRef>(std::atol(cell.c_str() + a + 1));
  if (b != std::string::npos) c.body = cell.substr(b + 1);
  return c;
}

}  // namespace vr
