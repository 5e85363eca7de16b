// What the user reads when a conversion step stops on a full disk or a
// damaged file: the error handler's report gains what happened, which file
// and what to do, and the conversion log gets the whole report, so that the
// dialog, the log and the error log say the same.
#pragma once

#include <string>

namespace vr {

// The file the conversion is working on (the table row's name, "" between
// files); named in the advice.
void setConvCurrentFile(const std::string& fileName);
const std::string& convCurrentFile();

// The advice for a report (see ReportAdviceHooks::advice): empty
// unless a run's log is open and the engine's numbers say the disk is full
// or a file is damaged.
std::string convReportAdvice(int code, int engineError, int sysiocod);

// Installs the advice and the copy of an advised report into the run's log
// as the error handler's hooks. Repeated calls do no harm.
void installConvReportAdvice();

}  // namespace vr
