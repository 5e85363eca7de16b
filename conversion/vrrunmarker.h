// The run marker "backup\vrconv15.run": names each product whose conversion
// step began, until its step and the work after it ended. A run that was
// killed leaves the names behind; the next status detection then treats
// those products as still to be converted, whatever their stored ids say
// (a product's id may already read version 15 while some of its files do
// not). The backup folder is never touched by the clean-up of old files.
//
// A run of the wizard also writes, before it changes anything, its plan:
// the products it converts ("P<code>" lines) and the steps of its end still
// to do ("E<step>" lines: program files, clean-up, archive retirement, task
// file). A later start reads from them what the interrupted run still owes
// (see conversion/wizard/vrconvrun.h). The marker goes when no product step
// and no end step is left.
//
// From its registration in the task file on, a run also records there what
// identifies its own task-file records ("I<login> <task>
// <host>/<machine id> <file> <user id>" lines: login number, task id, the
// computer's full host name and machine id, the identity of the task file
// that issued the login, user id), so that a later start on the same
// computer can prove a dead record its own and free it. A computer without
// a machine id, and earlier builds, write the host name alone: such a line
// proves nothing to any computer (two computers may share a host name).
// Each such line is followed by the run's proof of life ("A<seconds> <boot
// id> <process id>": see markRunLoginAlive), which earlier builds neither
// wrote nor read (an "A" line is no product code to them). A
// line is written before the registration writes the record, taken back
// when the registration is refused, and dropped when another computer (or
// another machine id) is given its number (its registration died before
// the record was written, or it names a task file since replaced). A
// marker that holds only such lines names no run that began changing the
// folder; a line goes once its login no longer stands in the task file (a
// line of another computer only once a run has been finished from here).
// Lines written by earlier builds name the task file with its device number
// in front; they are read as they stand (the device is passed over where
// they are compared).
//
// What stands at the marker's name and cannot be read as a marker (a
// folder, a pipe, a link, a file this user may not read) may be what an
// interrupted run recorded: it counts as a run that began, names no step,
// and no change replaces or removes it (each returns false).
//
// Every change is durable before the call returns: the new marker is
// written to a work file of the writer's own (never one another writer may
// delete or rename into place), synced, renamed over the marker, and the
// folder synced. Every change reads the marker and writes the new one under
// the global lock on "vrxlock.dat", which every registration in the task
// file holds while it records its login: a start, refused or not, never
// writes between another's read and write. A start the task file refuses
// writes nothing at all (see TaskTracking::registerLogin).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/vrtaskfile.h"

namespace vr {

inline constexpr const char* kRunMarkerPath = "backup\\vrconv15.run";
// The record of the work files the run's steps make (core/vrworkrecord.h,
// conversion/vrconvfile.h): removed with the marker when it names none.
inline constexpr const char* kConvWorkRecordPath = "backup\\vrconv15.wrk";

// The steps of the end of a run, in the order they are done.
enum RunEndStep : int {
  kEndProgramFiles = 1,  // the "<code>NEW.<ext>" files put in place
  kEndCleanup = 2,       // the obsolete files retired
  kEndArchive = 3,       // the run's archive retired into the holding folder
  kEndTaskFile = 4,      // the task file retired (after the wizard)
};

// Adds / removes a product code; false when the marker could not be written.
bool markProductBegun(int productCode);
bool markProductEnded(int productCode);
// The product codes named, in the order they were added.
std::vector<int> productsInProgress();
bool productInProgress(int productCode);

// True when the marker exists (a run began changing the folder and did not
// end).
bool runMarkerExists();
// True when something stands at the marker's name that cannot be read as a
// marker; why (when given) then says what it is, and itsOwn whether it is
// the marker's own file that cannot be opened or read (rather than a folder,
// a link or another file in its place).
bool runMarkerUnreadable(std::string* why = nullptr, bool* itsOwn = nullptr);
// Adds products to the run's plan and names every end step as still to do;
// false when the marker could not be written.
bool markRunPlan(const std::vector<int>& products);
// The products of the run's plan.
std::vector<int> runPlanProducts();
// The end steps still to do, in order.
std::vector<int> runEndStepsPending();
bool runEndStepPending(int step);
// Takes an end step off the marker; false when it could not be written.
bool markRunEndStepDone(int step);

// A login of this program recorded in the marker.
struct RunLogin {
  int32_t login = 0;
  int32_t taskId = 0;
  std::string host;     // the computer's full host name (no blanks, no "/")
  std::string file;     // the task file's identity (no blanks)
  std::string userId;   // the rest of the line
  std::string machine;  // the computer's machine id (no blanks); empty when none was recorded
  // The run's proof of life (runSeenAlive): an "A<seconds> <boot id>
  // <process id>" line after the login's line; none in an earlier build's
  // line, which is judged by the rules as before.
  RunProofOfLife alive;
};
// Whether two lines name the same login (their proof of life aside).
bool sameRunLogin(const RunLogin& a, const RunLogin& b);
// Records a login (once); false when the marker could not be written.
bool markRunLogin(const RunLogin& login);
// The logins recorded, in the order they were added.
std::vector<RunLogin> runLogins();
// Takes a login's line back; false when the marker could not be written.
bool forgetRunLogin(const RunLogin& login);
// Drops the lines of computers other than host with machine (another host
// name, or another machine id) that name login, whatever task file they
// name (another computer may see the file by another identity, and a file
// since replaced proves nothing); false when the marker could not be
// written.
bool forgetOtherComputersLogin(int32_t login, const std::string& host, const std::string& machine);
// Stamps the login's line (the same login, task, computer, file and user
// id) as seen alive at aliveAt; false when the marker holds no such line
// (nothing is written then) or could not be written.
bool markRunLoginAlive(const RunLogin& login, int64_t aliveAt);
// While it runs, a thread of the run stamps login's line and advances its
// beat every runAlivePeriodMs (the first time one period after it starts),
// whatever the main thread is doing (it takes the global lock on a
// descriptor of its own, never waiting while asked to stop, nor longer than
// a quarter of a period: without it the beat is written in place all the
// same; it leaves the run's log and the write hook alone); it stops by
// itself once the marker no longer holds the line, or holds it with another
// run's proof of life (runLineTaken). start replaces a keeper already
// running and installs the firm guard's hooks (core/vrfirmguard.h: the
// folder is held while the line is the run's own, asked of the marker at
// most every quarter of a period on a clock that counts a suspended
// computer's sleep; the stop is the one setRunTakenStop installed); stop
// clears them and waits for its thread to end.
void startRunAliveKeeper(const RunLogin& login);
void stopRunAliveKeeper();
// Whether the line the keeper keeps is gone from the marker or carries
// another run's proof of life: another start found it standing still (the
// run frozen, its computer suspended) and took the folder. False while no
// keeper runs.
bool runLineTaken();
// At each safe point of a run, before its next change (a file of a step, a
// step, a change of the marker): while the run's line is taken, the stop
// installed is called, which never returns (the wizard's box, then the
// process ends with kRunTakenExitCode, leaving everything else as it is).
// None installed: nothing is done. The firm guard's requireFirm, which every
// change of the folder asks.
using RunTakenStop = void (*)();
void setRunTakenStop(RunTakenStop stop);
void stopIfRunLineTaken();
inline constexpr int kRunTakenExitCode = 75;

// Keeps only these of the logins recorded (the marker goes when nothing
// else is left); false when the marker could not be written. Another
// run's line that is dropped (it stood still through the watch) is taken
// under a claim (see takeRunLine): one another start claimed at the same
// moment stays, and is named by runLinesLostToAnotherStart.
bool keepRunLogins(const std::vector<RunLogin>& logins);

// Taking the folder from a run that stood still, and registering a login,
// are each one act that two starts cannot both win, on a share without
// locks too: each is made under a claim, a file beside the marker under a
// name both starts would give it, read back, held only while the marker is
// changed and read back. A claim is whole from its first instant: its
// maker's proof of life is written and synced under a work file's name of
// its own, then given the claim's name without replacing any (a second
// name, or a rename that replaces nothing). A claim whose maker is proven
// gone (a process of this boot that no longer runs) is passed over, and
// removed with the work files once the task is the run's own. The claims
// there before the watch (noteRunClaims) that stand unchanged through it
// (settleRunClaims waits for them up to a watch's length, in the wait box
// with the time left and its Cancel) are taken as a line that stood still
// is: removed by their identity. Their maker (frozen, killed, cut off, its
// computer switched off in the middle of its act), should it wake, finds
// its claim gone and changes nothing more: takeRunLine and
// releaseRunLoginClaim answer false. settleRunClaims names the claims that
// could not be removed; *cancelled (when given) says whether the wait box's
// Cancel ended the wait (nothing is taken then).
void noteRunClaims();
std::vector<std::string> settleRunClaims(bool* cancelled = nullptr);
// The wait box's text while claims are waited for, with secondsLeft of
// the watch to go.
std::string runClaimWatchText(const std::vector<std::string>& claims, int64_t secondsLeft);
// Records this start's login (markRunLogin) under the login's claim, held
// until releaseRunLoginClaim (the registration given or refused); the line
// is read back. False with errno EBUSY when another start claimed or
// recorded the same login at the same moment (nothing is written), or as
// markRunLogin left it when the marker could not be written.
bool claimRunLogin(const RunLogin& login);
// False when the claim no longer stood: another start took it while this
// one was held up.
bool releaseRunLoginClaim();
// Replaces the line stale (as it was watched: its proof of life unchanged)
// by the same login's line with taker's proof of life, under the line's
// claim, and reads it back: the run of stale, should it resume, finds its
// line taken and changes nothing more. False when another start took it at
// the same moment (runLinesLostToAnotherStart names it then), or the
// marker could not be written.
bool takeRunLine(const RunLogin& stale, const RunLogin& taker);
// Takes every line of another run that the last watch saw standing still
// (runLineWatched, not runSeenAlive), whatever task file it names and
// whether or not its record is there: each replaced by the same login's
// line with this process's proof of life (takeRunLine). A start that goes
// on after its watch calls it before it changes anything, so that no run
// it judged stopped can find its line its own on waking; where it took a
// line, it then lets half a period pass (a run that woke a moment before
// reads the marker again within a quarter). False when a line moved since
// the watch (its run woke: EBUSY), was lost to another start
// (runLinesLostToAnotherStart) or the marker could not be written.
bool takeStoppedRunLines();
// Drops the line takeRunLine put in place of stale (once stale's record is
// freed).
bool dropTakenRunLine(const RunLogin& stale, const RunLogin& taker);
// The lines this process found standing still and lost to another start
// that took them at the same moment.
std::vector<RunLogin> runLinesLostToAnotherStart();
void clearRunLinesLost();

// Called in each change with the work file's native path once the new
// marker is written and synced there, before it is renamed over the marker
// (null: nothing); a test holds a writer there.
using RunMarkerWriteHook = void (*)(const std::string& workFile);
void setRunMarkerWriteHook(RunMarkerWriteHook hook);
// Called at each step of making a claim: "made" (its work file created,
// nothing written), "written" (the proof of life written and synced),
// "named" (the claim has its name); null: nothing. A test stops a start
// there.
using RunClaimStepHook = void (*)(const char* step);
void setRunClaimStepHook(RunClaimStepHook hook);

// Removes the work files that writers of the marker left when they were
// stopped; returns how many. Only while no other writer can be at work:
// once the conversion's task is exclusively the run's own (every other
// start is then refused before it writes).
int removeRunMarkerLeftovers();

}  // namespace vr
