// Blocking of server files: while an exclusive ('E' or 'O') task runs
// against a database server, every c-tree data and index file of the
// systems it uses is blocked on the server, and unblocked when it ends.
//
// It acts only when the program works against a database server (a server
// configured and the engine open multi-user), which this system never
// does: with the real server operations below it finds nothing to do.
//
// The per-system file lists belong to the conversion engine, which installs
// them (TaskFileLists); a list not installed adds nothing. The server
// operations go through ServerFileBlocker, whose default is the data
// layer's; tests install their own server.
//
// When the server is busy (454) while blocking, the open files are flushed,
// the server is waited for until it is quiet, and the walk goes on with the
// same file; a file still refused is skipped and every file left unblocked
// is reported at the end (error 2080). Unblocking waits and goes on in the
// same way.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "tasks/vrtaskelem.h"

namespace vr {

// The file entries ("folder\pattern" or a bare pattern, relative to
// the data folder) of each system's back-up list, and the names of every
// product's c-tree files.
struct TaskFileLists {
  void (*addSC)(std::vector<std::string>* list) = nullptr;
  void (*addAP)(std::vector<std::string>* list) = nullptr;
  // The case-management list: the back-up files of its file list and the
  // files the back-up leaves out.
  void (*addVL)(std::vector<std::string>* list) = nullptr;
  void (*addGL)(std::vector<std::string>* list) = nullptr;
  void (*addXB)(std::vector<std::string>* list) = nullptr;
  void (*addTR)(std::vector<std::string>* list, bool withBilling) = nullptr;
  // Rebuilds and gives the c-tree data and index file names of every
  // product.
  std::vector<std::string> (*ctreeFiles)() = nullptr;
};
TaskFileLists& taskFileLists();

// The database server's side.
class ServerFileBlocker {
 public:
  virtual ~ServerFileBlocker() = default;
  // A server is configured and the engine is open multi-user.
  virtual bool workingAgainstServer();
  // 0 done, 454 the server is busy; other failures are reported inside.
  virtual int blockFile(const std::string& path, bool block);
  virtual void flushAll();
  virtual void waitForQuiet();
};
ServerFileBlocker& serverFileBlocker();
// Installs blocker (not owned; null restores the data layer's).
void setServerFileBlocker(ServerFileBlocker* blocker);

// Blocks (block true) or unblocks the server files of row.
void blockServerFileList(const TaskTableElement& row, bool block);

// The c-tree files an entry names (folder found through the path
// layer; files only; ".dat" or ".idx" in the lower-case name; the name in
// ctreeNames, compared without regard to case).
std::vector<std::string> ctreeFilesOf(const std::string& entry,
                                      const std::vector<std::string>& ctreeNames);

}  // namespace vr
