#include "conversion/vrerrlogconv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "core/vrbeneath.h"
#include "core/vrerrlog.h"
#include "core/vrfileutil.h"
#include "core/vrtrace.h"
#include "core/vrxmlesc.h"
#include "platform/vrpath.h"

namespace vr {

namespace {

constexpr char kRoot[] = "<ErrorLog>\r\n";
constexpr char kRootEnd[] = "</ErrorLog>";
constexpr char kRecordStart[] = "<Error Date";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return trimRight(s);
}

std::string withoutQuotes(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != '"') out += c;
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A blank line: empty, or beginning with its line end.
bool isBlank(std::string_view line) {
  return line.empty() || line.front() == '\r' || line.front() == '\n';
}

// Reads line by form the way the old reporter's reader did with sscanf and
// "%s" / "%*s" only, without its length limits: a white-space character of
// the form skips any white space of the line (also none), a conversion skips
// white space and takes one word (the characters up to the next white
// space), any other character must match. Stops at the first mismatch; the
// values read until then are set.
void scanForm(std::string_view line, std::string_view form, std::initializer_list<std::string*> outs) {
  auto out = outs.begin();
  size_t li = 0;
  size_t fi = 0;
  while (fi < form.size()) {
    const char f = form[fi];
    if (isSpace(f)) {
      while (li < line.size() && isSpace(line[li])) ++li;
      ++fi;
      continue;
    }
    if (f == '%') {
      const bool skip = form.compare(fi, 3, "%*s") == 0;
      fi += skip ? 3 : 2;
      while (li < line.size() && isSpace(line[li])) ++li;
      const size_t start = li;
      while (li < line.size() && !isSpace(line[li])) ++li;
      if (li == start) return;  // no word left
      if (!skip) {
        if (out == outs.end()) return;
        **out = std::string(line.substr(start, li - start));
        ++out;
      }
      continue;
    }
    if (li >= line.size() || line[li] != f) return;
    ++li;
    ++fi;
  }
}

bool readWhole(const std::string& native, std::string* out) {
  // Never waiting on a pipe at the name.
  return readWholeFile(native, out);
}

// Writes text as native through a file beside it that then takes its name,
// so that the old file stays whole until the new one is.
bool replaceWhole(const std::string& native, const std::string& text) {
  return durable::replaceFile(native, text, 0666, native + ".new") == 0;
}

// The records of an existing XML log: from its first record to its closing
// root tag (or its end, where the reporter would add the next one).
std::string existingRecords(const std::string& xml) {
  const size_t start = xml.find(kRecordStart);
  if (start == std::string::npos) return std::string();
  size_t end = xml.rfind(kRootEnd);
  if (end == std::string::npos || end < start) end = xml.size();
  return xml.substr(start, end - start);
}

}  // namespace

ErrorLogConverter::ErrorLogConverter(const std::string& textLogPath, const std::string& xmlLogPath)
    : textPath_(textLogPath), xmlPath_(xmlLogPath) {
  VR_TRACE("ErrorLogConverter::ErrorLogConverter");
  std::string native;
  if (!resolveExisting(textPath_, &native) || !readWhole(native, &text_))
    error_ = "Could not open file: " + textPath_;
}

ErrorLogConverter::~ErrorLogConverter() = default;

std::string ErrorLogConverter::readLine() {
  const size_t lf = text_.find('\n', pos_);
  if (lf == std::string::npos) {
    // A last line without its line feed is not a line.
    pos_ = text_.size();
    return std::string();
  }
  std::string line = text_.substr(pos_, lf + 1 - pos_);
  pos_ = lf + 1;
  return line;
}

// A block: the lines after its keyword line up to the first blank line
// (consumed). The last line of the text ends the block without joining it.
template <typename Take>
void ErrorLogConverter::readBlock(Take take) {
  while (!atEnd()) {
    const std::string line = readLine();
    if (isBlank(line) || atEnd()) return;
    take(line);
  }
}

void ErrorLogConverter::systemLine(const std::string& line) {
  // "System: <s> Date: <d> Time: <t> User: <u>". Each value runs from the
  // colon after its keyword to the next keyword found; a keyword that is
  // missing leaves its value empty.
  static const char* const kKeys[] = {"System", "Date", "Time", "User"};
  size_t at[4];
  at[0] = 0;
  size_t from = 0;
  for (int k = 1; k < 4; ++k) {
    at[k] = line.find(kKeys[k], from);
    if (at[k] != std::string::npos) from = at[k];
  }
  std::string* values[4] = {&entry_.system, &entry_.date, &entry_.time, &entry_.user};
  for (int k = 0; k < 4; ++k) {
    if (at[k] == std::string::npos) continue;
    const size_t colon = line.find(':', at[k]);
    if (colon == std::string::npos) continue;
    size_t end = line.size();
    for (int j = k + 1; j < 4; ++j) {
      if (at[j] != std::string::npos) {
        end = at[j];
        break;
      }
    }
    if (end <= colon) continue;
    *values[k] = withoutQuotes(trim(std::string_view(line).substr(colon + 1, end - colon - 1)));
  }
  // mm/dd/yyyy becomes yyyy-mm/dd; a text too short for a year stays.
  const std::string& d = entry_.date;
  if (d.size() >= 5) entry_.date = d.substr(d.size() - 4) + "-" + d.substr(0, d.size() - 5);
}

void ErrorLogConverter::errorNumberLine(const std::string& line) {
  std::string word;
  scanForm(line, "Error Number: %s", {&word});
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dash = word.find('-', start);
    if (dash == std::string::npos || parts.size() == 3) {
      // A fourth part keeps whatever follows, dashes included.
      parts.push_back(word.substr(start));
      break;
    }
    parts.push_back(word.substr(start, dash - start));
    start = dash + 1;
  }
  entry_.errorNumber = parts[0];
  if (parts.size() == 2) {
    entry_.windows = parts[1];
  } else if (parts.size() == 3) {
    entry_.location = parts[1];
    entry_.windows = parts[2];
  } else if (parts.size() == 4) {
    entry_.location = parts[1];
    entry_.ctree = parts[2];
    entry_.windows = parts[3];
  }
}

void ErrorLogConverter::lockLines() {
  if (atEnd()) return;
  const std::string holder = readLine();
  if (isBlank(holder)) return;
  std::string user;
  scanForm(holder, "User: %s Login Number: %s Locked at: %s %s",
           {&user, &entry_.lockLogin, &entry_.lockDate, &entry_.lockTime});
  entry_.lockUser = withoutQuotes(user);
  if (atEnd()) return;
  const std::string trace = readLine();
  if (isBlank(trace)) return;
  const size_t colon = trace.find(':');
  if (colon != std::string::npos && colon + 2 <= trace.size()) entry_.lockTraceBack = trace.substr(colon + 2);
}

void ErrorLogConverter::dispatch(const std::string& line) {
  Entry& e = entry_;
  std::string word, word2;
  if (startsWith(line, "System:")) {
    systemLine(line);
  } else if (startsWith(line, "File Handler:")) {
    scanForm(line, "File Handler: %s Server Name = %s", {&word, &word2});
    e.fileHandler = withoutQuotes(word);
    e.serverName = withoutQuotes(word2);
  } else if (startsWith(line, "Initial working directory:")) {
    scanForm(line, "Initial working directory: %s", {&word});
    e.initialDir = withoutQuotes(word);
  } else if (startsWith(line, "Current working directory:")) {
    scanForm(line, "Current working directory: %s", {&word});
    e.currentDir = withoutQuotes(word);
  } else if (startsWith(line, "Error Number:")) {
    errorNumberLine(line);
  } else if (startsWith(line, "File Name:")) {
    scanForm(line, "File Name: %s", {&e.fileName});
  } else if (startsWith(line, "Source File:")) {
    scanForm(line, "Source File: %s", {&e.sourceFile});
  } else if (startsWith(line, "Release Date:")) {
    scanForm(line, "Release Date: %s", {&e.releaseDate});
  } else if (startsWith(line, "Version:")) {
    scanForm(line, "Version: %s", {&e.versionNumber});
  } else if (startsWith(line, "Error Message:")) {
    readBlock([&e](const std::string& l) {
      if (startsWith(l, "uerr:"))
        scanForm(l, "uerr:%s sysiocod:%s", {&e.uerr, &e.sysiocod});
      else
        e.text += l;
    });
  } else if (startsWith(line, "Additional Information:")) {
    readBlock([&e](const std::string& l) { e.additional += l; });
  } else if (startsWith(line, "[")) {
    e.additional += "\r\n" + line + "\r\n";
    readBlock([&e](const std::string& l) { e.additional += l; });
  } else if (startsWith(line, "Lock held by:")) {
    lockLines();
  } else if (startsWith(line, "Traceback Path:")) {
    readBlock([&e](const std::string& l) {
      std::string step;
      for (size_t i = 0; i < l.size(); ++i) {
        if (l[i] == '\r' && i + 1 < l.size() && l[i + 1] == '\n') {
          ++i;
          continue;
        }
        step += l[i];
      }
      e.steps.push_back(step);
    });
  } else if (startsWith(line, "Active Tasks:")) {
    readBlock([&e](const std::string& l) {
      Task t;
      std::string user;
      scanForm(l, "System: %s User: %s", {&t.system, &user});
      t.user = withoutQuotes(user);
      if (l.find("Login Number:") != std::string::npos)
        scanForm(l, "%*s %*s %*s %*s Login Number: %s Cmd: %s", {&t.loginNumber, &t.cmd});
      if (l.find("Task:") != std::string::npos) t.text = l.substr(l.rfind(':') + 1);
      e.tasks.push_back(t);
    });
  }
}

void ErrorLogConverter::writeEntry(std::string& out) const {
  const Entry& e = entry_;
  if (e.errorNumber.empty()) return;
  // Every value read is escaped here, once; nothing is escaped while read.
  auto x = [](const std::string& s) { return xmlEscape(s); };
  out += "<Error Date=\"" + x(e.date) + "\" Time=\"" + x(e.time) + "\" Sent=\"N\">\n";
  out += "<System";
  if (!e.releaseDate.empty()) out += " ReleaseDate=\"" + x(e.releaseDate) + "\"";
  if (!e.versionNumber.empty()) out += " VersionNumber=\"" + x(e.versionNumber) + "\"";
  out += ">" + x(e.system) + "</System>\n";
  if (!e.user.empty()) out += "<User>" + x(e.user) + "</User>\n";
  out += "<FileHandler>" + x(e.fileHandler) + "</FileHandler>\n";
  out += "<ServerName>" + x(e.serverName) + "</ServerName>\n";
  out += "<InitialWorkingDirectory>" + x(e.initialDir) + "</InitialWorkingDirectory>\n";
  out += "<CurrentWorkingDirectory>" + x(e.currentDir) + "</CurrentWorkingDirectory>\n";
  out += "<ErrorNumber VRX=\"" + x(e.errorNumber) + "\" ";
  if (!e.location.empty()) out += "Location=\"" + x(e.location) + "\" ";
  if (!e.ctree.empty()) out += "Ctree=\"" + x(e.ctree) + "\" ";
  if (!e.windows.empty()) out += "Windows=\"" + x(e.windows) + "\" ";
  out += "/>\n";
  if (!e.fileName.empty()) out += "<FileName>" + x(e.fileName) + "</FileName>\n";
  if (!e.sourceFile.empty()) out += "<SourceFile>" + x(e.sourceFile) + "</SourceFile>\n";
  out += "<Message>\n<Text>" + x(e.text) + "</Text>\n";
  if (!e.uerr.empty()) out += "<uerr>" + x(e.uerr) + "</uerr>\n";
  if (!e.sysiocod.empty()) out += "<sysiocod>" + x(e.sysiocod) + "</sysiocod>\n";
  out += "</Message>\n";
  if (!e.additional.empty()) {
    out += "<AdditionalInformation>\n<Message>" + x(e.additional) + "</Message>\n";
    if (!e.lockUser.empty()) {
      out += "<LockInformation User=\"" + x(e.lockUser) + "\" LoginNumber=\"" + x(e.lockLogin) +
             "\" LockTime=\"" + x(e.lockDate) + " " + x(e.lockTime) + "\" />\n";
      out += "<LockTraceBack>" + x(e.lockTraceBack) + "</LockTraceBack>\n";
    }
    out += "</AdditionalInformation>\n";
  }
  if (!e.steps.empty()) {
    out += "<TracebackPath>\n";
    for (const std::string& s : e.steps) out += "<step>" + x(s) + "</step>\n";
    out += "</TracebackPath>\n";
  }
  if (!e.tasks.empty()) {
    out += "<ActiveTasks>\n";
    for (const Task& t : e.tasks)
      out += "<task System=\"" + x(t.system) + "\" User=\"" + x(t.user) + "\" LoginNumber=\"" +
             x(t.loginNumber) + "\" Cmd=\"" + x(t.cmd) + "\">" + x(t.text) + "</task>\n";
    out += "</ActiveTasks>\n";
  }
  out += "</Error>\n";
}

std::string ErrorLogConverter::convertRecords() {
  VR_TRACE("ErrorLogConverter::convert");
  std::string out;
  pos_ = 0;
  entry_ = Entry();
  while (!atEnd()) {
    const std::string line = trimRight(readLine());
    if (!line.empty() && line.front() == '=' && line.back() == '=') {
      writeEntry(out);
      entry_ = Entry();
      continue;
    }
    dispatch(line);
  }
  writeEntry(out);
  entry_ = Entry();
  return out;
}

std::string ErrorLogConverter::convertText() {
  return std::string(kErrorLogHeader) + kRoot + convertRecords() + kRootEnd + "\r\n";
}

bool ErrorLogConverter::convert() {
  VR_TRACE("ErrorLogConverter::convert");
  if (!ok()) return false;
  // The records the reporter already wrote stay, after the older ones.
  std::string kept;
  std::string native;
  if (resolveExisting(xmlPath_, &native)) {
    std::string xml;
    if (!readWhole(native, &xml)) {
      error_ = "Could not open file: " + xmlPath_;
      return false;
    }
    kept = existingRecords(xml);
  } else {
    native = resolvePath(xmlPath_);
  }
  const std::string converted = convertRecords();
  // A log converted before (by a run stopped before it retired the text
  // log) begins with these records: they are not added twice.
  if (!converted.empty() && kept.compare(0, converted.size(), converted) == 0) kept.erase(0, converted.size());
  const std::string doc = std::string(kErrorLogHeader) + kRoot + converted + kept + kRootEnd + "\r\n";
  if (native.empty() || !replaceWhole(native, doc)) {
    error_ = "Could not create file: " + xmlPath_;
    return false;
  }
  return true;
}

}  // namespace vr
