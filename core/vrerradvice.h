// What the program around the error handler adds to a report that may stop
// it. Unset hooks add nothing.
#pragma once

#include <string>

namespace vr {

struct ReportAdviceHooks {
  // The program's word on a fatal report: what happened and what the user
  // can do about it, from the report's code and the engine's error and
  // system I/O numbers (99999 when not read; 112, the Windows code of a full
  // disk, when that is the report's system error). Empty: nothing to add. Added
  // to the report as additional information, so the dialog and the error
  // log carry it.
  std::string (*advice)(int code, int engineError, int sysiocod) = nullptr;
  // Told the message of a report that advice added to, or the text of the
  // plain box that stops the program at a link met, before it is shown:
  // the program's own log then says the same.
  void (*advised)(const std::string& message) = nullptr;
  // The text of the plain box that stops the program where what another
  // user put at a name it uses stands in the way (core/vrbeneath.h:
  // noteInTheWay): place and what stands there; what is safe and what to do
  // are the program's word. Empty or none: the handler's own words.
  std::string (*inTheWay)(const std::string& place, const std::string& what) = nullptr;
};
ReportAdviceHooks& reportAdviceHooks();

}  // namespace vr
