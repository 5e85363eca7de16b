// The live-backup progress states the director reports: the class of the
// object is the state; its fields carry what a progress dialog shows.
// showInDialog fills a dialog through the small LmProgressDialog interface.
#pragma once

#include <cstdint>
#include <string>

#include "channel/vrmondata.h"
#include "core/vrobject.h"

namespace vr {

// The controls showInDialog fills.
class LmProgressDialog {
 public:
  virtual ~LmProgressDialog() = default;
  // showInDialog asks this only for 18022, 18023 and 18030 to 18033; it uses 18009 to 18014 and
  // 18019 without asking, so a dialog must cope with those.
  virtual bool hasControl(int id) const = 0;
  virtual std::string text(int id) const = 0;
  virtual void setText(int id, const std::string& text) = 0;
  // showInDialog passes a position from 0 to 100.
  virtual void setBarPosition(int id, int position) = 0;
  virtual void enable(int id, bool on) = 0;
};

// Counts the named phases; the table behind them has one more row, which must stay last.
inline constexpr int kLmPhaseCount = 20;
// Name of phase i (0..19).
const char* lmPhaseName(int i);
// Overall fraction at which phase i (0..20; 20 closes the table) starts.
double lmPhaseStart(int i);

// The base class answers as an active state that is neither pending, streaming nor cooling down; a
// subclass overrides just the answers that differ.
class LMProgress : public VrObject {
  VR_DECLARE_SERIAL(LMProgress)
 public:
  void Serialize(VrArchive& ar) override;
  virtual bool getProgressFlag() const { return progressFlag; }
  virtual void setPhase(int i);
  virtual void setPhaseProgress(double f);
  virtual void showInDialog(LmProgressDialog& dlg) const;
  virtual bool isPending() const { return false; }
  virtual bool isActive() const { return true; }
  virtual bool isStreamingOrLater() const { return false; }
  virtual bool isCoolingDown() const { return false; }

  void setLabel(int i, const std::string& t);
  void setValue(int i, const std::string& t);
  void setBarLabel(int i, const std::string& t);
  // "2:05:30" -> "2 hours 5 minutes 30 seconds".
  static std::string expandTime(const std::string& hms);

  // label[i] goes to control 18009 + i and value[i] to 18012 + i.
  std::string label[3];
  std::string value[3];
  std::string startedBy;
  // Seconds since 1970, shown in local time.
  int32_t timeStarted = 0;
  bool progressFlag = false;
  BackupHistory history;
  std::string barLabel[2];
  // Fraction of the whole backup, derived by setPhaseProgress from phase; setting phase alone does
  // not update it.
  double overallProgress = 0;
  double phaseProgress = 0;
  // Any value but 0 enables control 18022.
  int32_t actionEnabled = 0;
  int32_t auxNumber = 0;
  int32_t phase = 0;

 protected:
  void standardCaptions();
};

class LMProgressPending : public LMProgress {
  VR_DECLARE_SERIAL(LMProgressPending)
 public:
  LMProgressPending();
  bool isPending() const override { return true; }
};

class LMProgressSaving : public LMProgress {
  VR_DECLARE_SERIAL(LMProgressSaving)
 public:
  LMProgressSaving() : LMProgressSaving(std::string()) {}
  explicit LMProgressSaving(const std::string& phaseName);
  // Phase 16 is "Streaming Files"; validation and cleanup have classes of their own, which answer
  // true whatever their phase.
  bool isStreamingOrLater() const override { return phase == 16; }
};

class LMProgressCleanup : public LMProgress {
  VR_DECLARE_SERIAL(LMProgressCleanup)
 public:
  LMProgressCleanup();
  bool isStreamingOrLater() const override { return true; }
};

class LMProgressValidate : public LMProgress {
  VR_DECLARE_SERIAL(LMProgressValidate)
 public:
  LMProgressValidate();
  bool isStreamingOrLater() const override { return true; }
};

class LMProgressDFIC : public LMProgress {
  VR_DECLARE_SERIAL(LMProgressDFIC)
 public:
  LMProgressDFIC();
};

// The one state that is not active; its constructor also enables the action control.
class LMProgressInactive : public LMProgress {
  VR_DECLARE_SERIAL(LMProgressInactive)
 public:
  LMProgressInactive();
  bool isActive() const override { return false; }
};

// Has no constructor of its own, so its captions and values start empty.
class LMProgressCoolDown : public LMProgress {
  VR_DECLARE_SERIAL(LMProgressCoolDown)
 public:
  bool isStreamingOrLater() const override { return true; }
  bool isCoolingDown() const override { return true; }
};

}  // namespace vr
