// Converts the text error log of earlier versions ("vrerror.log") into the
// XML error log ("vrerror.xml") that the error reporter (core/vrerrlog.h)
// extends: one Error element per entry of the text log. Records already in
// the XML log stay, after the converted ones (the log is oldest first); an
// XML log that already begins with the converted records (the conversion
// was stopped before the text log was retired) gets them once.
// The text log itself is left where it is.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace vr {

class ErrorLogConverter {
 public:
  // Reads the text log whole (program paths, relative to the data folder).
  // Check ok(): a text log that cannot be read gives "Could not open file:
  // <path>" in error().
  ErrorLogConverter(const std::string& textLogPath, const std::string& xmlLogPath);
  ~ErrorLogConverter();
  ErrorLogConverter(const ErrorLogConverter&) = delete;
  ErrorLogConverter& operator=(const ErrorLogConverter&) = delete;

  bool ok() const { return error_.empty(); }
  // What went wrong, for the caller to show or log; empty when nothing did.
  const std::string& error() const { return error_; }

  // Parses the text log and writes the XML log (replaced whole only once it
  // is complete). False with error() set when there is nothing to convert
  // from or the XML log cannot be written ("Could not create file: <path>").
  bool convert();

  // The converted document without the records of an existing XML log
  // (what convert writes for a data folder without one).
  std::string convertText();

 private:
  struct Task {
    std::string system, user, loginNumber, cmd, text;
  };
  struct Entry {
    std::string date, time, system, user, releaseDate, versionNumber;
    std::string fileHandler, serverName, initialDir, currentDir;
    std::string errorNumber, location, ctree, windows;
    std::string fileName, sourceFile, text, uerr, sysiocod, additional;
    std::string lockUser, lockLogin, lockDate, lockTime, lockTraceBack;
    std::vector<std::string> steps;
    std::vector<Task> tasks;
  };

  bool atEnd() const { return pos_ >= text_.size(); }
  std::string readLine();
  // Lines of a block (see the source) handed to take one by one.
  template <typename Take>
  void readBlock(Take take);
  void dispatch(const std::string& line);
  void systemLine(const std::string& line);
  void errorNumberLine(const std::string& line);
  void lockLines();
  void writeEntry(std::string& out) const;
  std::string convertRecords();

  std::string textPath_;
  std::string xmlPath_;
  std::string text_;
  size_t pos_ = 0;
  Entry entry_;
  std::string error_;
};

}  // namespace vr
