/*
 * Holds the state of a live backup as captions, values and bar fractions, archives it and shows it
 * in a dialog. Constructors of the state classes preset texts; setPhase selects a row of the phase
 * table, and setPhaseProgress turns a fraction of that phase into the overall fraction. Call them
 * in that order, because the overall value is computed from the phase stored at that moment.
 * showInDialog then copies the fields to numbered controls.
 */
#include "channel/vrlmprogress.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <strings.h>

#include "core/vrtrace.h"

namespace vr {

VR_IMPLEMENT_SERIAL(LMProgress, VrObject, 1)
VR_IMPLEMENT_SERIAL(LMProgressPending, LMProgress, 1)
VR_IMPLEMENT_SERIAL(LMProgressSaving, LMProgress, 1)
VR_IMPLEMENT_SERIAL(LMProgressCleanup, LMProgress, 1)
VR_IMPLEMENT_SERIAL(LMProgressValidate, LMProgress, 1)
VR_IMPLEMENT_SERIAL(LMProgressDFIC, LMProgress, 1)
VR_IMPLEMENT_SERIAL(LMProgressInactive, LMProgress, 1)
VR_IMPLEMENT_SERIAL(LMProgressCoolDown, LMProgress, 1)

namespace {

struct Phase {
  const char* name;
  double start;
};
// The starts never decrease, so the overall bar does not fall back as phases advance. The extra
// last row gives phase 19 an end, which lets setPhaseProgress read row p + 1 for every valid
// phase.
const Phase kPhases[kLmPhaseCount + 1] = {
    {"Inactive", 0.0},
    {"Initializing", 0.0},
    {"Launching Helper Program", 0.02},
    {"Connecting to Helper Program", 0.04},
    {"Launching Lumisave Program", 0.06},
    {"Connecting to Lumisave Program", 0.08},
    {"Lumisave Program Initializing", 0.1},
    {"Waiting for Exclusive Tasks to Finish", 0.2},
    {"Waiting for Start", 0.3},
    {"Gathering File Statistics", 0.31},
    {"Making Backup Folder", 0.32},
    {"Writing Backup Script", 0.33},
    {"Writing Restore Script", 0.34},
    {"Locking Files", 0.35},
    {"Saving Files", 0.4},
    {"Waiting for Data Streaming to Begin", 0.42},
    {"Streaming Files", 0.45},
    {"Validating Save", 0.75},
    {"Removing old backups", 0.85},
    {"Complete", 1.0},
    {"", 1.0},
};

}  // namespace

const char* lmPhaseName(int i) { return i >= 0 && i < kLmPhaseCount ? kPhases[i].name : ""; }
double lmPhaseStart(int i) { return i >= 0 && i <= kLmPhaseCount ? kPhases[i].start : 0.0; }

// Replaces all captions but no values, so a state with captions of its own must set them after
// this call.
void LMProgress::standardCaptions() {
  label[0] = "Status:";
  label[1] = "Phase:";
  label[2] = "Elapsed Time:";
  barLabel[0] = "Overall:";
  barLabel[1] = "Status:";
}

void LMProgress::setLabel(int i, const std::string& t) {
  if (i >= 0 && i < 3) label[i] = t;
}
void LMProgress::setValue(int i, const std::string& t) {
  if (i >= 0 && i < 3) value[i] = t;
}
void LMProgress::setBarLabel(int i, const std::string& t) {
  if (i >= 0 && i < 2) barLabel[i] = t;
}

void LMProgress::setPhase(int i) {
  if (i < 0 || i >= kLmPhaseCount) return;
  phase = i;
  // Only an empty value takes the table's name; a phase text given to the LMProgressSaving
  // constructor is kept.
  if (value[1].empty()) value[1] = kPhases[i].name;
}

// Interpolates between the start of this phase and the next: phase 16 at f = 0.5 gives 0.45 +
// (0.75 - 0.45) * 0.5 = 0.6. f is not limited here; showInDialog clamps the result.
void LMProgress::setPhaseProgress(double f) {
  phaseProgress = f;
  // phase is a public field that is also read from the archive unchecked, so it is limited before
  // it indexes the table.
  const int p = std::clamp(phase, 0, kLmPhaseCount - 1);
  overallProgress = kPhases[p].start + (kPhases[p + 1].start - kPhases[p].start) * f;
}

// The order of the fields is the archive format and serves both directions; captions and values
// alternate.
void LMProgress::Serialize(VrArchive& ar) {
  VR_TRACE("LMProgress::Serialize");
  for (int i = 0; i < 3; ++i) {
    archiveIo(ar, label[i]);
    archiveIo(ar, value[i]);
  }
  archiveIo(ar, barLabel[0]);
  archiveIo(ar, overallProgress);
  archiveIo(ar, barLabel[1]);
  archiveIo(ar, phaseProgress);
  archiveIo(ar, phase);
  archiveIo(ar, actionEnabled);
  archiveIo(ar, auxNumber);
  archiveIo(ar, startedBy);
  archiveIo(ar, timeStarted);
  if (ar.IsStoring()) {
    ar << static_cast<int32_t>(progressFlag ? 1 : 0);
  } else {
    int32_t v = 0;
    ar >> v;
    progressFlag = v != 0;
  }
  history.Serialize(ar);
}

std::string LMProgress::expandTime(const std::string& hms) {
  int h = 0, m = 0, s = 0;
  // Parts that do not parse stay 0, and zero parts are left out: "0:01:05" gives "1 minute 5
  // seconds", and text without numbers gives an empty string.
  std::sscanf(hms.c_str(), "%d:%d:%d", &h, &m, &s);
  std::string out;
  if (h == 1)
    out += "1 hour ";
  else if (h > 1)
    out += std::to_string(h) + " hours ";
  if (m == 1)
    out += "1 minute ";
  else if (m > 1)
    out += std::to_string(m) + " minutes ";
  if (s == 1)
    out += "1 second";
  else if (s > 1)
    out += std::to_string(s) + " seconds";
  return out;
}

void LMProgress::showInDialog(LmProgressDialog& dlg) const {
  VR_TRACE("LMProgress::showInDialog");
  for (int i = 0; i < 3; ++i) {
    // Writing only differing texts leaves unchanged controls untouched on a repeated refresh.
    if (dlg.text(18009 + i) != label[i]) dlg.setText(18009 + i, label[i]);
    if (dlg.text(18012 + i) != value[i]) dlg.setText(18012 + i, value[i]);
  }
  // The cast truncates, so 0.599 shows as 59.
  dlg.setBarPosition(18019, static_cast<int>(std::clamp(overallProgress, 0.0, 1.0) * 100));
  const std::string& pt = history.texts[2];
  // "N/A" in any letter case bypasses expandTime, which would turn it into an empty string.
  const std::string processTime = strcasecmp(pt.c_str(), "N/A") == 0 ? pt : expandTime(pt);
  if (dlg.hasControl(18023)) {
    char when[32] = {};
    const std::time_t t = static_cast<std::time_t>(timeStarted);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(when, sizeof when, "%m/%d/%Y %H:%M:%S", &tm);
    dlg.setText(18023, "Started By: " + startedBy + "\nTime Started: " + when +
                           "\nHistory Date: " + history.texts[0] +
                           "\nHistory UserId: " + history.texts[1] +
                           "\nHistory Process Time: " + processTime +
                           "\nHistory Next Backup: " + history.texts[3]);
  }
  const std::string rows[4] = {history.texts[0], history.texts[1], processTime, history.texts[3]};
  for (int i = 0; i < 4; ++i)
    if (dlg.hasControl(18030 + i)) dlg.setText(18030 + i, rows[i]);
  if (dlg.hasControl(18022)) dlg.enable(18022, actionEnabled != 0);
}

LMProgressPending::LMProgressPending() {
  standardCaptions();
  value[0] = "Pending";
}

LMProgressSaving::LMProgressSaving(const std::string& phaseName) {
  standardCaptions();
  label[0] = "Status:";
  value[0] = "Saving";
  label[1] = "Phase:";
  value[1] = phaseName;
  label[2] = "Elapsed Time:";
}

LMProgressCleanup::LMProgressCleanup() {
  value[0] = "Cleanup";
  standardCaptions();
}

LMProgressValidate::LMProgressValidate() {
  value[0] = "Validating";
  standardCaptions();
}

// Sets no captions, so they stay empty until a setter or the archive fills them.
LMProgressDFIC::LMProgressDFIC() { value[0] = "Validation"; }

LMProgressInactive::LMProgressInactive() {
  standardCaptions();
  value[0] = "Inactive";
  // Must follow standardCaptions, which would overwrite both captions.
  label[1] = "Next Lumisave:";
  label[2] = "Time Remaining:";
  actionEnabled = 1;
}

}  // namespace vr
