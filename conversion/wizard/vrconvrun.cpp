#include "conversion/wizard/vrconvrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "filelists/vrfilelists.h"
#include "conversion/vrcleanup.h"
#include "conversion/vrconvfile.h"
#include "conversion/vrconvproducts.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrerrlogconv.h"
#include "conversion/vrglmarker.h"
#include "conversion/vrholding.h"
#include "conversion/vrprecheck.h"
#include "conversion/vrrunmarker.h"
#include "conversion/vrstatus.h"
#include "conversion/wizard/vrconvsheet.h"
#include "conversion/axconv/xbconv.h"
#include "conversion/vlconv/vlconv.h"
#include "casemgmt/vlfilelist.h"
#include "data/vrctfile.h"
#include "core/vrdurable.h"
#include "core/vrbeneath.h"
#include "core/vrenv.h"
#include "core/vrfileiter.h"
#include "core/vrfileutil.h"
#include "core/vrstring.h"
#include "core/vrtrace.h"
#include "conversion/aptrconv/apconv.h"
#include "conversion/aptrconv/trconv.h"
#include "conversion/glconv/glconv.h"
#include "ledgers/glclient.h"
#include "platform/vrpath.h"
#include "platform/vrui.h"
#include "conversion/scconv/vrscconv.h"

namespace vr {

namespace {

constexpr const char* kInstructions =
    "We recommend reading the Conversion Instructions before converting your data.  Be sure to perform any "
    "required procedures BEFORE proceeding with this conversion.  If you have not read the Conversion "
    "Instructions, click Cancel to abort the conversion.";
constexpr const char* kBackupText =
    "Making a backup of your data is recommended before performing the conversion.  Click Convert to start a "
    "backup automatically and convert your data.\n\nIf you are certain you already have a current backup and "
    "would like to skip the backup made by the conversion program, select the following check box and click "
    "Convert.";

int box(const std::string& text, uint32_t style, const std::string& caption = std::string()) {
  MessageBoxRequest req;
  req.text = text;
  req.caption = caption;
  req.style = style;
  return ui().messageBox(req);
}

bool willConvert(int code) { return productStatus(code) == STAT_CONVERT; }

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The product steps in run order, each with the products it works for: it
// runs when any of them is converted.
struct StepRow {
  int code;
  std::vector<int> worksFor;
  bool runs() const {
    return std::any_of(worksFor.begin(), worksFor.end(), [](int p) { return willConvert(p); });
  }
};
const StepRow kSteps[] = {
    {PROD_LEDGER, {PROD_LEDGER, PROD_PAYABLES}}, {PROD_BILLING, {PROD_BILLING, PROD_TRUST}},
    {PROD_SYSCONFIG, {PROD_SYSCONFIG}},          {PROD_CASEMGMT, {PROD_CASEMGMT}},
    {PROD_PAYABLES, {PROD_PAYABLES}},            {PROD_TRUST, {PROD_TRUST}},
};

// The error log's style sheet is there and whole: one cut short (a full
// disk left it empty) is written again.
bool styleSheetWhole() {
  std::FILE* f = fopenBeneath("vrerror.xsl", "rb");
  if (f == nullptr) return false;
  std::string text;
  char piece[4096];
  size_t n = 0;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) text.append(piece, n);
  std::fclose(f);
  return text.find("</xsl:stylesheet>") != std::string::npos;
}

bool gStartRefused = false;

std::string timeLine(const char* label, const SystemTime& t) {
  return fmt("%s: %d-%02d-%02d %02d:%02d:%02d", label, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// The closing box's words on the old files the clean-up could not move
// into the holding folder: named once, with why and what to do.
std::string cleanupLeftNote(const std::vector<CleanupLeft>& stays) {
  constexpr size_t kShown = 20;
  std::string text = fmt("These old files could not be moved into the folder %s and are still in the data folder:",
                         kHoldingFolder);
  bool full = false;
  for (size_t i = 0; i < stays.size() && i < kShown; ++i) {
    const bool taken = stays[i].error == EEXIST;
    full = full || taken;
    text += "\n" + stays[i].name + "  (" +
            (taken ? std::string("every name it can take there is taken") : std::strerror(stays[i].error)) + ")";
  }
  if (stays.size() > kShown) text += fmt("\n... and %d more", static_cast<int>(stays.size() - kShown));
  text += "\n\nThe converted programs no longer use them.";
  if (full)
    text += fmt("  %s already keeps %d copies of a file of that name: move the older copies out of it (or delete "
                "them),",
                kHoldingFolder, kHoldingNumberedNames);
  else
    text += fmt("  Put right what stands in the way in %s,", kHoldingFolder);
  return text + fmt(" then move the files named into %s yourself.", kHoldingFolder);
}

}  // namespace

std::vector<int> productsOfStep(int code) {
  for (const StepRow& step : kSteps)
    if (step.code == code) return step.worksFor;
  return {code};
}

bool productStepRuns(int code) {
  for (const StepRow& step : kSteps)
    if (step.code == code) return step.runs();
  return false;
}

std::string closingBoxText(int messages, const std::string& notes) {
  if (messages < 1) return "Data conversion completed.";
  // Where the messages are, and what to do next: each product left as it
  // was says how to finish it; otherwise the log's lines say what to look
  // at.
  std::string text =
      fmt("Data conversion completed with %lu message(s).  They are listed in the conversion log (VRConv15.log).",
          static_cast<unsigned long>(messages));
  text += notes.empty() ? "\n\nRead the messages in VRConv15.log and check each file and record they name before "
                          "using the converted data."
                        : notes;
  return text;
}

std::vector<RunNotice> runNotices(const std::vector<std::string>& kept, bool ofThisProcess) {
  const auto told = [&](const char* name, bool now) {
    return (ofThisProcess && now) || std::find(kept.begin(), kept.end(), name) != kept.end();
  };
  std::vector<RunNotice> notices;
  if (told(kSearchDisabledNotice, vlSearchDisabled()))
    notices.push_back({"Veltrano search features have been disabled.  Use the Search | Search Settings menu in "
                       "Veltrano to modify the Index Properties and rebuild the indexes.",
                       MB_OK});
  if (told(kRateDatesNotice, stepRateDatesChanged()))
    notices.push_back({kRateDatesChangedMessage, MB_OK | MB_ICONINFORMATION});
  return notices;
}

bool startRefused() { return gStartRefused; }
void setStartRefused(bool refused) { gStartRefused = refused; }

RunPage::RunPage(ConvSheet& sheet, RunPageView& view) : sheet_(sheet), view_(view), progress_(&view) {}

RunPage::~RunPage() {
  if (progress_.running()) progress_.endReorgProg(false);
  progress_.reorgLog = nullptr;
  if (reindex_ != nullptr) std::fclose(reindex_);
  if (runningPage() == this) setRunningPage(nullptr);
  if (log_ && convLog() == log_.get()) setConvLog(nullptr);
}

void RunPage::init() {
  VR_TRACE("RunPage::init");
  // A run whose folder another start took meanwhile (its line in the run
  // marker taken while the run was held up) changes nothing more.
  stopIfRunLineTaken();
  // The new log must not overwrite an earlier run's: the user may still
  // cancel, and that log is the only record of the earlier run.
  holdingMade_ = !pathExists(kHoldingFolder);
  earlierLogStays_.clear();
  if (vrFileExists(kConvLogName)) {
    // Whatever stands at its name in the holding folder stays: the log
    // takes a numbered name beside it. One that cannot be moved at all is
    // named when the run is asked for.
    earlierLogMoved_ = vrRemoveConv(kConvLogName, RMCONV_QUIET, false, &earlierLog_);
    if (!earlierLogMoved_) earlierLogStays_ = std::strerror(errno != 0 ? errno : EIO);
  }
  holdingMade_ = holdingMade_ && pathExists(kHoldingFolder);
  view_.setStatusText("");
  progress_.hideProgress(false);
  // The earlier log stays where it is: a new log would write over it.
  if (!earlierLogStays_.empty()) return;
  log_ = std::make_unique<ConvLog>();
  setConvLog(log_.get());
  log_->writeLine("Version 15 Conversion Log");
  log_->writeLine("-------------------------");
}

void RunPage::setActive() {
  view_.setWizardButtons(true, true);
  view_.setFinishText("Convert");
  view_.setHeading("Before You Convert");
  view_.setInstructions(kInstructions);
  view_.setBackupText(kBackupText);
}

std::vector<std::string> RunPage::missingConversions() {
  std::vector<std::string> missing;
  for (const StepRow& step : kSteps) {
    if (!step.runs() || convProduct(step.code) != nullptr) continue;
    std::string name = productDisplayName(step.code);
    // A step that runs only for another product says for which.
    if (!willConvert(step.code)) {
      const int other = step.code == PROD_LEDGER ? PROD_PAYABLES : PROD_TRUST;
      name += " (needed by " + productDisplayName(other) + ")";
    }
    missing.push_back(name);
  }
  return missing;
}

void RunPage::fillFileList(std::vector<std::string>& list) {
  VR_TRACE("RunPage::fillFileList");
  // The filter matches against the c-tree name list: fill it first.
  getCtreeFileList();
  const FileNameList patterns = conversionFilePatterns();

  const std::string cwd = vrGetCWD();
  const std::string lowCwd = lowered(cwd);
  FileIterFilter_Ctree filter;
  VRFileIterEx files;
  for (const std::string& pattern : patterns) {
    std::string folder;
    std::string name;
    files.splitPattern(pattern.c_str(), folder, name);
    // A pattern without a folder is split to the working folder.
    files.addFiles(folder.c_str(), name.c_str(), false, &filter);
  }
  std::set<std::string> seen(list.begin(), list.end());
  files.rewind();
  while (files.getNext()) {
    std::string path = lowered(files.getPathName(-1));
    if (path.compare(0, lowCwd.size(), lowCwd) == 0) path.erase(0, lowCwd.size());
    if (path.size() > 4) path.erase(path.size() - 4);
    if (seen.insert(path).second) list.push_back(path);
  }
}

bool RunPage::checkNoLinks() {
  // The run's own paths: the files of the products it converts and backs
  // up with every folder on their way; every other file it writes or moves
  // (the files its steps retire, the clean-up's, the program files it puts
  // in place and those they replace, the task file); the files it makes in
  // the data folder (its logs, the error log and its style sheet, the
  // server configuration it parks); and the folders it backs up into and
  // moves old files into, with all they hold. A name on none of them is
  // the firm's own: the run neither reads nor changes it.
  std::vector<std::string> patterns = conversionFilePatterns();
  // A file with more than one name (a copy made with hard links) stops the
  // run only where the run writes it in place, under its own inode, so that
  // its other names would see the change: each file its steps write so,
  // and the run's own files it writes so (its logs, the error log and its
  // style sheet where it is not whole, the task file and its lock, the run
  // marker). A file the run only reads, replaces by a rename or moves keeps
  // its other names with what they hold now.
  std::set<std::pair<dev_t, ino_t>> writtenInPlace;
  auto noteInPlace = [&](const std::string& native) {
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0) writtenInPlace.emplace(st.st_dev, st.st_ino);
  };
  for (const RunFileUse& use : runFileUses()) {
    patterns.push_back(use.path);
    if (use.inPlace) noteInPlace(use.native);
  }
  for (const char* own : {kConvLogName, kReindexLog, "vrerror.xml", kTaskFile, "vrxlock.dat", kRunMarkerPath,
                          kRunMessagesPath, kGLClientMarkerPath})
    if (std::string native; resolveExisting(own, &native)) noteInPlace(native);
  // The error log's style sheet is written only when it is not whole.
  if (std::string native; !styleSheetWhole() && resolveExisting("vrerror.xsl", &native)) noteInPlace(native);
  // Every product's settings file and list, whichever products it converts:
  // the run reads them (the steps read one another's settings).
  for (int code : {PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    for (const StatusFile& file : productStatusFiles(code))
      if (file.role == StatusFileRole::kSettings || file.role == StatusFileRole::kList) patterns.push_back(file.name);
  for (int code : convProductCodes())
    for (const std::string& name : retiredFiles(code)) patterns.push_back(name);
  for (const TempNameRow& row : tempNameTable()) {
    if (row.newFile[0] == '\0') continue;
    patterns.push_back(row.newFile);
    patterns.push_back(row.installedFile);
  }
  for (const char* made : {kConvLogName, kReindexLog, "vrerror.xsl", "vrerror.xml", kTaskFile, "vrxlock.dat",
                           kServerConfigFile, kParkedServerConfigFile})
    patterns.emplace_back(made);
  std::vector<LinkFound> links;
  std::set<std::string> onPaths;
  sharedKept_.clear();
  for (LinkFound& l : findLinksOnPaths(patterns, {kHoldingFolder, "backup"})) {
    onPaths.insert(l.place);
    struct stat st;
    std::string native;
    if (!l.symbolic && (!resolveExisting(l.place, &native) || ::lstat(native.c_str(), &st) != 0 ||
                        writtenInPlace.count({st.st_dev, st.st_ino}) == 0)) {
      sharedKept_ += (sharedKept_.empty() ? "" : ", ") + l.place;
      continue;
    }
    links.push_back(std::move(l));
  }
  if (links.empty()) {
    // The firm's own links elsewhere (a shortcut among its documents, a
    // folder on another disk) are no business of the run: one log line.
    leftAlone_.clear();
    for (const LinkFound& l : findLinksBeneath())
      if (onPaths.count(l.place) == 0) leftAlone_ += (leftAlone_.empty() ? "" : ", ") + l.place;
    return true;
  }
  // Every one at once (the box's list scrolls), with what else stands in
  // the way of the names the steps make, so that one start names it all.
  std::string text =
      "The conversion cannot start: these names in the data folder are links, which the conversion never "
      "opens, writes or moves through:\n";
  for (const LinkFound& l : links)
    text += "\n" + l.place +
            (l.symbolic ? "  (a symbolic link)" : "  (a file with more than one name, which the conversion writes in place)");
  const std::vector<std::string> inTheWay = pairWorkNamesInTheWay(nullptr);
  if (!inTheWay.empty()) {
    text += "\n\nThese names are in the way of files the conversion makes (move each out of the data folder):\n";
    for (const std::string& name : inTheWay) text += "\n" + name;
  }
  bool symbolic = false, shared = false;
  for (const LinkFound& l : links) (l.symbolic ? symbolic : shared) = true;
  // A file with more than one name is a data file all the same: never
  // advised away, only given a copy of its own.
  std::string advice;
  if (symbolic) advice += "  Put the real folder or file in the place of each symbolic link (or remove the link).";
  if (shared)
    advice += "  The conversion changes each file with more than one name where it is, so its other names would "
              "change with it.  Give each a copy of its own: copy it under another name, then move the copy over it "
              "(the file's other names keep what it holds now).";
  text += "\n\nAnother user of the data folder may have made them." + advice +
          "  Then run the conversion again.  Links elsewhere in the data folder do not stop the conversion.  " +
          nothingConvertedText();
  box(text, MB_OK | MB_ICONSTOP);
  return false;
}

bool RunPage::refuseStart() {
  VR_TRACE("RunPage::refuseStart");
  // Nothing of the page's is left: the new log goes, the earlier one comes
  // back, and a holding folder made only for it goes again.
  setStartRefused(true);
  if (log_ && convLog() == log_.get()) setConvLog(nullptr);
  // (A log that could not be made names someone else's file, if any.)
  const bool hadLog = log_ != nullptr && log_->isOpen();
  log_.reset();
  if (hadLog) removeFoundFile(kConvLogName, true);
  if (earlierLogMoved_) {
    moveFoundFileQuietly(earlierLog_, kConvLogName);
    earlierLogMoved_ = false;
  }
  if (holdingMade_) {
    removeDirBeneath(kHoldingFolder);  // only when empty
    holdingMade_ = false;
  }
  return true;
}

bool RunPage::finish() {
  VR_TRACE("RunPage::finish");
  setStartRefused(false);
  setRunningPage(this);
  const bool done = run();
  // The client folders its check passed were this run's alone.
  clearGLCheckedClients();
  if (runningPage() == this) setRunningPage(nullptr);
  return done;
}

bool RunPage::run() {
  // A run whose folder another start took meanwhile (its line in the run
  // marker taken while the run was held up) stops before anything else.
  stopIfRunLineTaken();
  // A product this build cannot convert stops the run before anything is
  // changed.
  const std::vector<std::string> missing = missingConversions();
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    box("This version of the conversion program cannot convert " + names + " yet.  " + nothingConvertedText(),
        MB_OK | MB_ICONSTOP);
    return refuseStart();
  }
  // Nothing is written through a link another user of the shared folder
  // made: each is named before anything starts.
  if (!checkNoLinks()) return refuseStart();
  // Nor does the run start where it would meet a file it may not change.
  if (!checkWriteAccess()) return refuseStart();
  // Nor where something other than a file stands at a name a step makes.
  if (!checkPairWorkNames()) return refuseStart();
  // The log is the only record of what the run meets: no run without it.
  if (!earlierLogStays_.empty()) {
    box(fmt("The conversion log of an earlier run, %s, could not be moved into %s (%s), and a new log would "
            "write over it.  Move it or the name in its way elsewhere, then run the conversion again.  %s",
            kConvLogName, kHoldingFolder, earlierLogStays_.c_str(), nothingConvertedText().c_str()),
        MB_OK | MB_ICONSTOP);
    return refuseStart();
  }
  if (!log_ || !log_->isOpen()) {
    box(fmt("The conversion log %s could not be made (%s).  %s", kConvLogName,
            std::strerror(log_ ? log_->lostError() : EIO), nothingConvertedText().c_str()),
        MB_OK | MB_ICONSTOP);
    return refuseStart();
  }
  if (!leftAlone_.empty() && log_)
    log_->writeLine("These links in the data folder are not on the conversion's paths and were left as they are: " +
                    leftAlone_ + ".");
  if (!sharedKept_.empty() && log_)
    log_->writeLine("These files on the conversion's paths have other names (copies made with hard links); the "
                    "conversion writes none of them where it is, and their other names keep them as they are: " +
                    sharedKept_ + ".");
  if (!styleSheetWhole() && !writeResourceToFile(466, "vrerror.xsl", "XSL") && log_)
    log_->writeMessage("The error log's style sheet vrerror.xsl could not be written.");
  if (!checkGLPaths()) return true;

  // A run marker left by an interrupted run: this run finishes that one,
  // and tells the messages that run counted as its own (that run's log went
  // into the holding folder). They stay in their file, this run's own added
  // after them, so that a run stopped again loses none. A run of its own
  // starts with none.
  const bool resuming = runMarkerExists();
  // Its notes (the lines its notices refer to) among them, uncounted.
  const std::vector<KeptMessage> earlierMessages = resuming ? readKeptMessages() : std::vector<KeptMessage>();
  if (!resuming) removeRunMessages();
  log_->keepMessagesIn(kRunMessagesPath);
  if (!earlierMessages.empty()) {
    log_->writeLine(fmt("The interrupted run this run finishes wrote these messages (its whole log is %s):",
                        earlierLog_.empty() ? holdingPath(kConvLogName, false).c_str() : earlierLog_.c_str()));
    for (const KeptMessage& line : earlierMessages) {
      log_->writeLine(line.text);
      if (!line.note) log_->addMessage();
    }
    log_->writeLine("");
    // A step it took that is done again (one it began, or one a product's
    // data left unconverted brings back) says what it said then: told once.
    log_->toldBefore(readKeptMessages());
  }
  if (view_.skipBackup() && !resuming) {
    const int answer = box(
        "You have selected to skip backing up your data files.  It is strongly recommended that you have a "
        "current backup before converting.\n\n  Are you sure you want to skip the backup?",
        MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, "Backup Recommended");
    if (answer != IDYES) {
      view_.setSkipBackup(false);
      setActive();
      return false;
    }
  } else if (resuming) {
    // The archive taken before the interrupted run changed anything is the
    // only copy of the data as it was: a new backup would replace it with
    // data the interrupted run already changed.
    if (vrFileExists(kConvArchive))
      log_->writeLine(fmt("The backup %s made before the interrupted run is kept; no new backup is made.",
                          kConvArchive));
    else
      log_->writeLine("The interrupted run made no backup; none is made of the data it already converted.");
  } else {
    // A backup that did not finish removed what it wrote itself; an earlier
    // archive stays where it is.
    stopIfRunLineTaken();
    const ConvBackupOutcome backup = sheet_.dialogs().runBackup();
    if (backup.aborted) {
      box("Conversion Aborted!", MB_OK | MB_ICONSTOP);
      return true;
    }
    if (!backup.made) {
      box("A backup must be created before converting.  Conversion Aborted!", MB_OK | MB_ICONSTOP);
      return true;
    }
  }
  view_.showBackupControls(false);
  if (!CheckAvailableDiskSpace()) return true;

  view_.setWizardButtons(false, false);
  view_.enableCancelHelp(false);
  view_.showInstructionsFrame(false);
  view_.setInstructions("");
  view_.setHeading("Converting");

  ConvLog& log = *log_;
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    log.writeLine(sheet_.getStatStr(code));
  log.writeLine("");
  SystemTime started;
  VRGetLocalTime(&started);

  reindex_ = fopenBeneath(kReindexLog, "w+");
  if (reindex_ == nullptr) {
    const std::string place = linkRefusedPlace();
    // A second name of the log (a copy made with hard links) is given a
    // copy of its own, never advised away.
    if (!place.empty() && errno == EMLINK)
      box(fmt("Failed to open CVREORG.LOG: %s is a file with more than one name, which the conversion writes in "
              "place, so its other names would change with it.  Give it a copy of its own: copy it under another "
              "name, then move the copy over it (its other names keep what it holds now).  Then run the "
              "conversion again.",
              place.c_str()),
          MB_OK | MB_ICONSTOP);
    else if (!place.empty())
      box(fmt("Failed to open CVREORG.LOG: %s is a link, which the conversion never writes through.  Remove it "
              "and run the conversion again.",
              place.c_str()),
          MB_OK | MB_ICONSTOP);
    else if (isDiskFullError(errno))
      box("Failed to open CVREORG.LOG.  " + diskFullText("", "run the conversion again") +
              "  " + nothingConvertedText(),
          MB_OK | MB_ICONSTOP);
    else
      box(fmt("Failed to open CVREORG.LOG (%d)", errno), MB_OK | MB_ICONSTOP);
    return true;
  }
  std::fputs("VRCONV15 Reindex Files log begin...\r\n", reindex_);
  progress_.reorgLog = reindex_;

  const bool wasEnabled = view_.sheetEnabled();
  view_.setSheetEnabled(true);
  std::vector<std::string> files;
  fillFileList(files);
  progress_.setTotFiles(static_cast<int32_t>(files.size()));
  progress_.startReorgProg();
  // Before anything changes, the marker names the run's products and the
  // steps of its end, so that a killed run can be finished by the next.
  std::vector<int> plan;
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST})
    if (willConvert(code)) plan.push_back(code);
  // The notices of the run are told after its end; none is left from an earlier run.
  stepRateDatesChanged() = false;
  vlSearchDisabled() = false;
  bool stepsDone = markRunPlan(plan);
  int markerError = 0;
  if (!stepsDone) {
    markerError = errno;
    log.writeMessage(fmt("The run marker %s could not be written; nothing was converted.", kRunMarkerPath));
  }
  else {
    // From here until its closing box the run has messages to tell, if
    // only that there are none: a start after a kill in its end tells them.
    log.keepMessagesIn(kRunMessagesPath, true);
    // Every pair a step opens for writing, also outside its conversion
    // manager, is given a copy of its own where it has more than one name:
    // the run never writes through a file's other names.
    auto unshareBefore = unshareOnOpen();
    unshareOnOpen() = [&log](const std::string& fileName, UnshareEvent event, int error) {
      noteUnshared(&log, fileName, event, error);
    };
    stepsDone = productSteps(files);
    unshareOnOpen() = std::move(unshareBefore);
  }
  // Back to the state the sheet had before.
  view_.setSheetEnabled(wasEnabled);

  std::fputs("VRCONV15 Reindex Files log end.\r\n", reindex_);
  // (Its counted lines were counted and kept as they came.)
  appendReindexLog();

  // Program files left in use: each says how to finish, in the closing box.
  std::string programsLeft;
  if (stepsDone)
    for (const std::string& note : finishRunEnd()) programsLeft += "\n\n" + note;
  // Products whose data was found but left as it was: named, with why.
  std::string skipped;
  if (stepsDone) {
    const std::string again = "run the conversion again.";
    for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST}) {
      const std::string name = productDisplayName(code);
      // Some of the product's data left as it was by its step: the step's
      // counted lines say what; here, that the product is not done yet.
      if (!leftUnconverted(productStatus(code)) && productDataLeft(code)) {
        const std::string text = "Some of the " + name +
                                 " data was not converted (see the messages in VRConv15.log); its programs were "
                                 "not replaced.  Put right what the messages name and " + again;
        log.writeLine(text);
        skipped += "\n\n" + text;
        continue;
      }
      // A product whose data was found but that the first page said it would
      // not convert for a reason of its own (its program file, its list).
      const bool heldWithNote = productStatus(code) == STAT_NO_V15 && !productStatusNote(code).empty();
      if (!leftUnconverted(productStatus(code)) && !heldWithNote) continue;
      // The first page's reason, told after the run: "<name> will not be
      // converted. <why>" becomes "<name> was not converted. <why>".
      std::string why = productStatusNote(code);
      const std::string willNot = " will not be converted.";
      const bool noted = !why.empty();
      if (why.rfind(willNot, 0) == 0) why.erase(0, willNot.size());
      if (why.empty()) why = " " + name + statusSentence(productStatus(code));
      std::string text = name + " was not converted." + why + "  Its programs were not replaced.";
      if (noted && why.find(again) == std::string::npos)
        text += "  Restore the file from your backup and " + again;
      log.writeMessage(text);
      skipped += "\n\n" + text;
    }
  }

  const int count = log.messageCount();
  if (count <= 0)
    log.writeLine("\r\n*No error messages were generated by the conversion.");
  else
    log.writeLineF("\r\n*%9d message(s) were generated by the conversion.", count);
  SystemTime ended;
  VRGetLocalTime(&ended);
  log.writeLine("");
  log.writeLine(timeLine("Conversion Started", started));
  log.writeLine(timeLine("Conversion Ended", ended));
  messages_ = log.messageCount();
  log.sync();
  // Told in full by this run's log; the file goes once the closing box has
  // told them too.
  log.keepMessagesIn(std::string());
  const std::vector<std::string> notices = readKeptNotices();
  // Lines the log could not take are lines the user never reads: said in
  // the closing box, whatever else it says.
  const int lost = log.lostError();
  const bool markerFull = isDiskFullError(markerError);
  std::string lostNote;
  if (isDiskFullError(lost))
    lostNote = "\n\nThe conversion log (VRConv15.log) could not be written in full: lines of this run are missing "
               "from it." +
               (markerFull ? std::string()
                           : "  " + diskFullText("", stepsDone ? "start the converted programs"
                                                               : "run the conversion again"));
  else if (lost != 0)
    lostNote = fmt("\n\nThe conversion log (VRConv15.log) could not be written in full (%s): lines of this run "
                   "are missing from it.",
                   std::strerror(lost));
  setConvLog(nullptr);
  log_.reset();

  view_.setHeading("Conversion Done");
  view_.setStatusText("");
  progress_.endReorgProg(true);
  converted_ = stepsDone;
  if (markerFull) {
    box(fmt("The run marker %s could not be written, so nothing was converted.  ", kRunMarkerPath) +
            diskFullText("", "run the conversion again") + lostNote,
        MB_OK | MB_ICONSTOP);
  } else if (!stepsDone) {
    box("The conversion stopped before its end; see the conversion log (VRConv15.log).  Restore the backup "
        "before running the conversion again." + lostNote,
        MB_OK | MB_ICONSTOP);
  } else {
    // Told only now, after "Conversion Done", like every notice of the run:
    // a box in the middle of the run would hold its remaining steps. Those
    // an interrupted run left are told as this run's own.
    for (const RunNotice& notice : runNotices(notices, true)) box(notice.text, notice.style);
    box(closingBoxText(messages_, skipped + programsLeft) + lostNote,
        messages_ < 1 && lost != 0 ? MB_OK | MB_ICONEXCLAMATION : MB_OK);
    // Told: a start after a kill from here on has none to tell again.
    removeRunMessages();
  }
  return true;
}

bool RunPage::productSteps(std::vector<std::string>& files) {
  for (const StepRow& step : kSteps) {
    if (!step.runs()) continue;
    if (!runProductStep(step.code, &files, log_.get())) {
      log_->writeMessage("The " + productDisplayName(step.code) + " conversion did not complete.");
      return false;
    }
  }
  // What the reindex log holds reaches the disk before the steps count as
  // done: a start that finishes a run killed from here on only moves the
  // log into the holding folder, it never writes it again.
  syncReindexLog();
  // Every step ended: no later start resumes a ledger client. A ledger
  // left in part keeps the marker: the clients it names as converted pass
  // the path check of the run that finishes the ledger.
  if (!productDataLeft(PROD_LEDGER)) removeGLClientMarker();
  return true;
}

void RunPage::syncReindexLog() {
  if (reindex_ == nullptr) return;
  if (std::fflush(reindex_) != 0 || durable::syncFile(fileno(reindex_)) != 0)
    log_->writeMessage(fmt("The reindex log %s could not be written to the disk.", kReindexLog));
}

void RunPage::appendReindexLog() {
  // Whole on the disk before the clean-up moves it into the holding folder.
  syncReindexLog();
  progress_.reorgLog = nullptr;
  std::rewind(reindex_);
  log_->writeLine("");
  char piece[200];
  while (std::fgets(piece, sizeof piece, reindex_) != nullptr) {
    size_t n = std::strlen(piece);
    while (n > 0 && (piece[n - 1] == '\n' || piece[n - 1] == '\r')) --n;
    log_->writeLine(std::string(piece, n));
  }
  std::fclose(reindex_);
  reindex_ = nullptr;
}

// ---- progress ------------------------------------------------------------------

void RunPage::setStatusText(const std::string& text) {
  view_.setStatusText(text);
  view_.pumpMessages();
}

void RunPage::setFileName(const std::string& text) { progress_.setFileName(text); }

void RunPage::showProgress(bool show) { progress_.hideProgress(show); }

void RunPage::setTotFiles(int n) { progress_.setTotFiles(n); }

void RunPage::stepFile() { progress_.stepFile(); }

void RunPage::setFilePhases(int n) { progress_.setFilePhases(n); }

void RunPage::setPhase(int n) { progress_.currentPhase = n; }

void RunPage::setRecordTotal(int64_t n) {
  progress_.recordTotal = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX));
}

void RunPage::stepConvProg(int64_t n) { progress_.stepRecord(static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX))); }

void RunPage::rebuildMessage(const std::string& line) {
  const std::string text = line + "\r\n";
  rebuildReport(1, 'l', text.c_str());
}

bool RunPage::rebuildReport(uint32_t counter, char event, const char* message) {
  const uint32_t before = progress_.logLineCount;
  progress_.rebuildCallBack(counter, event, message);
  // A counted line of the reindex log is one of the run's messages: kept at
  // once with the others (the reindex log is copied into the run's log at
  // its end, and a run that finishes this one after a kill writes its own).
  if (progress_.logLineCount != before && log_ && message != nullptr) {
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    log_->countWritten(text);
  }
  return true;
}

void RunPage::pumpMessages() { view_.pumpMessages(); }

// ---- the end of a run ----------------------------------------------------------

std::vector<int> runProducts() {
  std::vector<int> products = runPlanProducts();
  for (int code : {PROD_SYSCONFIG, PROD_CASEMGMT, PROD_BILLING, PROD_LEDGER, PROD_PAYABLES, PROD_TRUST}) {
    if (willConvert(code) && std::find(products.begin(), products.end(), code) == products.end())
      products.push_back(code);
  }
  return products;
}

std::vector<std::string> finishRunEnd() {
  VR_TRACE("finishRunEnd");
  std::vector<std::string> left;
  // Every product step ended, so no later start resumes a ledger client; a
  // run stopped just after its last step still holds the client marker
  // (kept when the ledger was left in part, see productSteps).
  if (!productDataLeft(PROD_LEDGER)) removeGLClientMarker();
  // Each step can be done again from any point it was stopped at: a file
  // already moved is not there to move again.
  // What each step of the end says is kept apart (see ConvLog::keepSection).
  const auto section = [](int step) {
    if (ConvLog* log = convLog()) log->keepSection(endStepSection(step));
  };
  stopIfRunLineTaken();
  if (runEndStepPending(kEndProgramFiles)) {
    section(kEndProgramFiles);
    if (ConvProgress* page = runningPage()) page->setStatusText("Renaming program files...");
    left = copyTempNames(false, 0);
    markRunEndStepDone(kEndProgramFiles);
  }
  stopIfRunLineTaken();
  if (runEndStepPending(kEndCleanup)) {
    section(kEndCleanup);
    const std::vector<CleanupLeft> stays = cleanupOldFiles(runProducts());
    if (!stays.empty()) left.push_back(cleanupLeftNote(stays));
    markRunEndStepDone(kEndCleanup);
  }
  stopIfRunLineTaken();
  if (runEndStepPending(kEndArchive)) {
    section(kEndArchive);
    // The archive served this run; left in place it would be offered for
    // restore at every later start. Kept in the holding folder, with the
    // archive an earlier start made before it was stopped (the backup put it
    // aside as ".bak"): that one too holds the data as they were found.
    bool retired = true;
    for (const std::string& name : {std::string(kConvArchive), std::string(kConvBackupBase) + ".bak"}) {
      if (vrFileExists(name.c_str()) && !vrRemoveConv(name, 0, false)) {
        retired = false;
        if (ConvLog* log = convLog())
          log->writeMessage(fmt("The backup %s could not be moved into %s.", name.c_str(), kHoldingFolder));
      }
    }
    if (retired) markRunEndStepDone(kEndArchive);
  }
  return left;
}

// ---- the products of this build --------------------------------------------------

void registerWizardProducts() {
  registerGLConversion();
  registerXBConversion();
  registerPayablesConversion();
  registerTrustConversion();
  registerVLConversion();
  registerSysConfigConversion([] { return willConvert(PROD_CASEMGMT); });
  const ConvProduct* sc = convProduct(PROD_SYSCONFIG);
  if (sc == nullptr) return;
  ConvProduct p = *sc;
  std::function<bool(ConvManager&)> userBefore = p.before;
  p.before = [userBefore](ConvManager& manager) {
    if (userBefore && !userBefore(manager)) return false;
    // The e-mail cross-reference rebuild goes on in the case-management
    // step: it stays in the run marker until that step reindexed the file.
    return !rebuildEmailXRef || markProductBegun(kEmailXRefRebuildMark);
  };
  std::function<void()> userWork = p.after;
  p.after = [userWork] {
    if (userWork) userWork();
    // Case management converted in an earlier run: no case-management step
    // follows, so this one makes the cross-reference file anew from the
    // converted users, clients and related parties, as a run of both does.
    // Until it is reindexed the rebuild stays in the run marker, and this
    // step with it: a stopped run does it again.
    if (!rebuildEmailXRef && productStatus(PROD_CASEMGMT) == STAT_CONVERTED &&
        markProductBegun(kEmailXRefRebuildMark) && beginEmailXRefRebuildAfterUsers(convLog())) {
      finishEmailXRefFromConvertedCaseFiles(convLog());
    }
    // The user file needed no conversion: nothing is rebuilt.
    if (!rebuildEmailXRef) markProductEnded(kEmailXRefRebuildMark);
    // The text error log of earlier versions becomes the XML error log.
    if (!vrFileExists("vrerror.log")) return;
    if (ConvProgress* page = runningPage()) page->setStatusText("Converting the error log vrerror.log...");
    ErrorLogConverter converter("vrerror.log", "vrerror.xml");
    if (!converter.ok() || !converter.convert()) {
      if (ConvLog* log = convLog()) log->writeMessage(converter.error());
    }
    if (ConvProgress* page = runningPage()) page->setStatusText("");
  };
  registerConvProduct(std::move(p));
  // Case management converted in a later run than System Configuration:
  // the cross-reference rebuild that a run of both begins with the users
  // is begun by the case-management step, so that its clients' addresses
  // are there as after a run of both.
  const ConvProduct* vl = convProduct(PROD_CASEMGMT);
  if (vl == nullptr) return;
  ConvProduct q = *vl;
  std::function<bool(ConvManager&)> caseBefore = q.before;
  q.before = [caseBefore](ConvManager& manager) {
    if (caseBefore && !caseBefore(manager)) return false;
    if (rebuildEmailXRef || productStatus(PROD_SYSCONFIG) != STAT_CONVERTED) return true;
    if (!beginEmailXRefRebuildAfterUsers(convLog())) return true;
    return markProductBegun(kEmailXRefRebuildMark);
  };
  registerConvProduct(std::move(q));
}

}  // namespace vr
