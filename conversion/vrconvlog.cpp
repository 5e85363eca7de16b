#include "conversion/vrconvlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/vrdurable.h"
#include "core/vrbeneath.h"
#include "core/vrfileutil.h"
#include "core/vrfirmguard.h"
#include "core/vrtrace.h"
#include "platform/vrpath.h"

namespace vr {

namespace {
ConvLog* g_log = nullptr;
// The first character of a messages file's line that marks a section, a
// notice, a note.
constexpr char kSectionMark = '\x01';
constexpr char kNoticeMark = '\x02';
constexpr char kNoteMark = '\x03';
}

ConvLog* convLog() { return g_log; }
void setConvLog(ConvLog* log) { g_log = log; }

ConvLog::ConvLog(const std::string& path, bool append) : path_(path) {
  VR_TRACE("ConvLog::ConvLog");
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
  fd_ = openBeneath(path, flags, 0666);  // never through a link
  if (fd_ < 0) lostError_ = errno != 0 ? errno : EIO;
}

ConvLog::~ConvLog() {
  // The log of a whole run reaches the disk with it.
  sync();
  if (messagesFd_ >= 0) ::close(messagesFd_);
  if (fd_ >= 0) ::close(fd_);
}

void ConvLog::sync() {
  // The messages kept for a run that finishes this one reach the disk with
  // the log's lines, before the step that counted them is marked done.
  if (messagesFd_ >= 0 && !(synced_ && messagesNamed_)) {
    durable::syncFile(messagesFd_);
    if (!messagesNamed_) messagesNamed_ = durable::syncFolderOf(resolvePath(messagesPath_)) == 0;
  }
  if (fd_ < 0 || (synced_ && named_)) return;
  if (const int e = durable::syncFile(fd_); e != 0 && lostError_ == 0) lostError_ = e;
  synced_ = true;
  // A log made by this run is found after a power cut only once its folder
  // was synced.
  if (!named_) named_ = durable::syncFolderOf(resolvePath(path_)) == 0;
}

namespace {

// After an append to a file of the run's own (its log, its kept
// messages): when the folder was taken meanwhile, what was appended is cut
// off again and the run stops.
void takeBackUnlessHeld(int fd, off_t before) {
  if (mayChangeFirm()) return;
  if (before >= 0) {
    (void)::ftruncate(fd, before);
    ::fsync(fd);
  }
  stopFirmTaken();
}

}  // namespace

void ConvLog::writeLine(const std::string& text) {
  if (fd_ < 0) return;
  // A run whose folder another start took adds nothing to its log: asked
  // before the line is written, and after (a run held up between the two),
  // when the line is taken back.
  requireFirm();
  std::string line = text;
  line += "\r\n";
  synced_ = false;
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  if (const int e = durable::writeAll(fd_, line.data(), line.size()); e != 0 && lostError_ == 0) lostError_ = e;
  takeBackUnlessHeld(fd_, before);
}

void ConvLog::writeLineF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> buf(n > 0 ? static_cast<size_t>(n) + 1 : 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  writeLine(std::string(buf.data()));
}

void ConvLog::keepMessagesIn(const std::string& path, bool now) {
  if (messagesFd_ >= 0) {
    durable::syncFile(messagesFd_);
    if (!messagesNamed_) durable::syncFolderOf(resolvePath(messagesPath_));
    ::close(messagesFd_);
    messagesFd_ = -1;
  }
  messagesPath_ = path;
  messagesNamed_ = false;
  sectionKept_ = false;
  if (now && !path.empty()) {
    messagesFd_ = openBeneath(messagesPath_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    synced_ = false;
  }
}

namespace {
// A message as its messages file keeps it: one line (a control character
// in front, which no message starts with, would read as a mark).
std::string keptForm(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (!line.empty() && (line[0] == kSectionMark || line[0] == kNoticeMark || line[0] == kNoteMark)) line[0] = ' ';
  return line;
}
}  // namespace

void ConvLog::toldBefore(const std::vector<KeptMessage>& lines) { toldBefore_ = lines; }

void ConvLog::writeMessage(const std::string& text) { message(text, true); }

void ConvLog::countWritten(const std::string& text) { message(text, false); }

void ConvLog::writeNote(const std::string& text) { message(text, true, true); }

void ConvLog::keepNotice(const std::string& name) { keep(std::string(1, kNoticeMark) + keptForm(name)); }

void ConvLog::message(const std::string& text, bool write, bool note) {
  std::string line = keptForm(text);
  const auto told = std::find_if(toldBefore_.begin(), toldBefore_.end(), [&](const KeptMessage& m) {
    return m.section == section_ && m.note == note && m.text == line;
  });
  if (told != toldBefore_.end()) {
    toldBefore_.erase(told);
    return;
  }
  if (!note) ++messages_;
  if (write) writeLine(text);
  keep(note ? std::string(1, kNoteMark) + line : line);
}

void ConvLog::keepSection(int section) {
  section_ = section;
  sectionKept_ = false;
}

void ConvLog::keep(const std::string& text) {
  if (messagesPath_.empty()) return;
  if (messagesFd_ < 0) {
    requireFirm();
    messagesFd_ = openBeneath(messagesPath_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (messagesFd_ < 0) return;
  }
  // The section's mark goes before its first message (a file an earlier
  // run began ends in that run's last section).
  std::string lines;
  if (!sectionKept_) lines = std::string(1, kSectionMark) + std::to_string(section_) + '\n';
  lines += text + '\n';
  requireFirm();
  const off_t before = ::lseek(messagesFd_, 0, SEEK_END);
  if (durable::writeAll(messagesFd_, lines.data(), lines.size()) != 0) return;
  takeBackUnlessHeld(messagesFd_, before);
  sectionKept_ = true;
  // Durable now, before whatever change the message speaks of is made
  // durable by its step: a power cut never keeps the change without it.
  durable::syncFile(messagesFd_);
  if (!messagesNamed_) messagesNamed_ = durable::syncFolderOf(resolvePath(messagesPath_)) == 0;
}

namespace {
// The lines of the file: its messages and notes, each with the section it
// was kept in (-1: before any), and the notices (*notices, each once).
std::vector<KeptMessage> keptLines(const std::string& path, std::vector<std::string>* notices = nullptr) {
  std::vector<KeptMessage> lines;
  const int fd = openBeneath(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lines;
  std::string text;
  readToEnd(fd, &text, 16u << 20);
  ::close(fd);
  int section = kNoSection;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string rest = end > start ? text.substr(start + 1, end - start - 1) : std::string();
    if (text[start] == kSectionMark) {
      section = std::atoi(rest.c_str());
    } else if (text[start] == kNoticeMark) {
      if (notices != nullptr && std::find(notices->begin(), notices->end(), rest) == notices->end())
        notices->push_back(rest);
    } else if (text[start] == kNoteMark) {
      lines.push_back({section, rest, true});
    } else if (end > start) {
      lines.push_back({section, text.substr(start, end - start)});
    }
    start = end + 1;
  }
  return lines;
}
}  // namespace

std::vector<std::string> readRunMessages(const std::string& path) {
  std::vector<std::string> out;
  for (KeptMessage& m : keptLines(path))
    if (!m.note) out.push_back(std::move(m.text));
  return out;
}

std::vector<KeptMessage> readKeptMessages(const std::string& path) { return keptLines(path); }

std::vector<std::string> readKeptNotices(const std::string& path) {
  std::vector<std::string> notices;
  keptLines(path, &notices);
  return notices;
}

void removeRunMessages(const std::string& path) {
  if (unlinkBeneath(path) == 0) durable::syncFolderOf(resolvePath(path));
}

bool runMessagesKept(const std::string& path) { return pathExists(path); }

}  // namespace vr
