// The conversion log "VRConv15.log": one process-wide text log in the data
// folder with a message counter. Every writer of a line the user must read
// (a problem, a refused record, a file that could not be moved) counts it;
// the run's summary reports the total.
//
// Lines are written whole, whatever their length, each ended by CR LF, and
// handed to the system at once (a killed run keeps every line it wrote).
// The run's log (convLog) is synced at each step's end, before the run
// marker changes, and when it closes: a power cut loses at most the lines
// of the step it came in. A counted line kept in the messages file is
// durable there before the call that counts it returns, so before the
// change it speaks of is: a power cut that keeps the change keeps the line,
// and the run that finishes this one tells it.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace vr {

inline constexpr const char* kConvLogName = "VRConv15.log";
// Beside the run marker: the counted messages of the run in progress, one
// a line, so that the run that finishes an interrupted one tells them again.
// It stays until the run's closing box has told them: a start that finds it
// with nothing left to convert tells them in that box.
inline constexpr const char* kRunMessagesPath = "backup\\vrconv15.msg";

// The counted messages of a messages file; empty when there is none.
std::vector<std::string> readRunMessages(const std::string& path = kRunMessagesPath);
// A message kept, with the section it was kept in (see ConvLog::keepSection;
// kNoSection: before any); note: a line the log gives for a notice, not
// counted (see ConvLog::writeNote).
struct KeptMessage {
  int section;
  std::string text;
  bool note = false;
};
inline constexpr int kNoSection = -1;
// The messages of a messages file with their sections, in the order kept.
std::vector<KeptMessage> readKeptMessages(const std::string& path = kRunMessagesPath);
// The notices kept in a messages file (see ConvLog::keepNotice), each once,
// in the order first kept.
std::vector<std::string> readKeptNotices(const std::string& path = kRunMessagesPath);
// The section of an end step of the run (vrrunmarker.h's RunEndStep).
inline int endStepSection(int step) { return 1000 + step; }
// Removes the messages file (a missing one is no failure).
void removeRunMessages(const std::string& path = kRunMessagesPath);
// Whether a messages file is there (a run's messages not yet told in its
// closing box).
bool runMessagesKept(const std::string& path = kRunMessagesPath);

class ConvLog {
 public:
  // Opens path (a program path, relative to the data folder), created empty
  // unless append is set. Check isOpen().
  explicit ConvLog(const std::string& path = kConvLogName, bool append = false);
  ~ConvLog();
  ConvLog(const ConvLog&) = delete;
  ConvLog& operator=(const ConvLog&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // 0 while every line reached the log; else the errno of the open, write
  // or sync that failed first (the log then lacks lines the run wrote).
  int lostError() const { return lostError_; }
  const std::string& path() const { return path_; }

  // Appends text and CR LF.
  void writeLine(const std::string& text);
  // printf-style writeLine.
  void writeLineF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line the user must read: counts it, then writes it (and appends it to
  // the messages file, when one is kept).
  void writeMessage(const std::string& text);
  // A line a notice of the run refers the user to (the rate dates a step
  // changed): written, not counted, and kept as a message is (told once
  // the same way), so that the run that finishes an interrupted one writes
  // it again.
  void writeNote(const std::string& text);
  // A notice the run tells in a box of its own after its end (a step's
  // name for it): kept in the messages file, durable before the call
  // returns, so that the run or start that finishes this one tells it too.
  // The step keeps it before it makes durable the change it tells of.
  void keepNotice(const std::string& name);
  // From now on every counted line also goes into path (appended, one a
  // line); empty: none. With now set the file is made at once (it then
  // tells that the run has messages still to tell, if only none).
  void keepMessagesIn(const std::string& path, bool now = false);
  // From now on the messages belong to section (a product step's code,
  // endStepSection for an end step), until the next: noted in the messages
  // file (when one is kept) before the first of them.
  void keepSection(int section);
  // Messages an interrupted run already counted and kept (its messages
  // file's lines, with their sections): each is told once, so a line of
  // this run equal to one of them and said in the same section (a step done
  // again, for whatever reason, says what it said before) is neither
  // written nor counted again. Each matches one line only: the same text
  // said again is a message of its own.
  void toldBefore(const std::vector<KeptMessage>& lines);
  void addMessage(int n = 1) { messages_ += n; }
  // A message the log receives by other means (the engine's reindex lines,
  // copied in with the reindex log): counted and kept as writeMessage does,
  // but not written here.
  void countWritten(const std::string& text);
  // Makes the lines written so far durable, and the first time the log's
  // name in its folder as well (the log is synced when it closes too).
  void sync();
  int messageCount() const { return messages_; }

 private:
  std::string path_;
  int fd_ = -1;
  int messages_ = 0;
  bool named_ = false;  // its name durable in its folder
  bool synced_ = false;  // nothing written since the last sync
  int lostError_ = 0;
  std::string messagesPath_;
  int messagesFd_ = -1;          // opened at the first message kept
  std::vector<KeptMessage> toldBefore_;  // one-line forms, each matched once
  int section_ = kNoSection;             // of the messages said now
  bool sectionKept_ = false;             // its mark written in the messages file
  // Counts and keeps text (unless told before); writes it when write is set.
  // A note is written and kept, never counted.
  void message(const std::string& text, bool write, bool note = false);
  // Appends a line to the messages file (opened at need, the section's
  // mark first) and makes it durable.
  void keep(const std::string& line);
  bool messagesNamed_ = false;   // its name synced in its folder
};

// The run's log, set by the run while it lasts (null: no log).
ConvLog* convLog();
void setConvLog(ConvLog* log);

}  // namespace vr
