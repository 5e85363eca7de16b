// The path layer: every file access of the program goes through here.
//
// The program builds Windows paths ("F:\DATA\VLSYSTEM\VLAUDIT.DAT",
// "vrtask.dat", "..\x.dat"). On Linux:
//   - "\" and "/" both separate components; the result uses "/".
//   - A drive root is the folder that the environment variable
//     VRX_DRIVE_<letter> names (for example VRX_DRIVE_F=/srv/data, so that
//     "F:\x" names "/srv/data/x"). A drive without that variable has no
//     Linux path: "Q:\x" converts to "" and every access fails as "path not
//     found" (ENOTDIR, Windows error 3), never the system's root in its
//     place. "C:x" (no separator after the colon) names "x" relative to the
//     working folder.
//   - "\\server\share\x" names "/server/share/x" (mount the share there).
//   - A relative path stays relative: the kernel takes it from the working
//     folder, which is the data folder.
//   - An existing file or folder is found whatever the case of its name,
//     component by component (ASCII letters fold; other bytes must match).
//     An exact match wins; among several case-variants the first in byte
//     order is taken, so the choice is stable.
//   - Components that do not exist keep the case the program gives, so a new
//     file is created under its own name inside its (resolved) parent.
// Names are passed through as bytes (no code-page conversion).
//
// All functions are thread-safe; none reports an error through the error
// handler (callers do that with the path they were given).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vr {

// Converts a program path to a Linux path without touching the disk
// (separators, drive letter, doubled separators collapse). Empty stays empty;
// a path on an unmapped drive gives "".
std::string toNativePath(std::string_view programPath);

// Turns a Linux path back into the program's form: "/" becomes "\".
std::string toProgramPath(std::string_view nativePath);

// The Linux path to use for programPath: every leading component that exists
// is replaced by its name on disk; the rest is kept as given. Use it for
// opening, creating, renaming, removing, listing. Empty on an unmapped drive:
// never join it with further components.
std::string resolvePath(std::string_view programPath);
// The same; *leafAbsent is true when every component but the last exists
// and the last was searched for in its folder's listing and is there in no
// case (a caller that looks the name up again may take it as given).
std::string resolvePath(std::string_view programPath, bool* leafAbsent);

// How many folder listings this thread has read to find a name whatever its
// case (every such reading goes through noteCaseListing): a name looked up
// beneath a folder of many files costs one listing of it, which the tests
// hold to at most one per lookup.
uint64_t caseListingsRead();
void noteCaseListing();

// True and *native set when programPath names an existing file or folder.
bool resolveExisting(std::string_view programPath, std::string* native);

// Existence tests (following symbolic links).
bool pathExists(std::string_view programPath);
bool isDirectory(std::string_view programPath);
bool isRegularFile(std::string_view programPath);

// open(2) / fopen(3) of the resolved path; on an unmapped drive -1 / null
// with errno ENOTDIR. A create (O_CREAT, or an fopen mode with "w" or "a")
// of a file that exists under another case opens that file, as Windows
// would.
//
// Neither waits on a pipe or a device that another user of the shared
// folder put at the name: only a file or a folder is opened, anything else
// is refused with ENXIO (a file then blocks as the caller asked). The
// descriptor is closed on exec.
int openPath(std::string_view programPath, int flags, unsigned mode = 0666);
std::FILE* fopenPath(std::string_view programPath, const char* mode);
// The same for a native (Linux) path.
int openNoWait(const std::string& native, int flags, unsigned mode = 0666);
std::FILE* fopenNoWait(const std::string& native, const char* mode);
// The open(2) flags of an fopen(3) mode ("rb", "w+", "ax", ...), with in
// *fdMode the mode fdopen(3) takes; -1 for no such mode.
int fopenFlags(const char* mode, std::string* fdMode);
// Appends what an open descriptor holds from its offset to its end, stopping
// once more than limit bytes are in *out; 0, or the errno of the failed read.
int readToEnd(int fd, std::string* out, size_t limit = SIZE_MAX);
// The whole content of the file at a native path, read the same way;
// false when it cannot be opened or read.
bool readWholeFile(const std::string& native, std::string* out);

// The last component of a program path ("a\b\C.DAT" -> "C.DAT") and all but
// it ("a\b\C.DAT" -> "a\b", "C.DAT" -> "").
std::string pathFileName(std::string_view programPath);
std::string pathParent(std::string_view programPath);

// Case-insensitive comparison of two names the way Windows compares them for
// our purposes (ASCII letters fold).
bool sameNameNoCase(std::string_view a, std::string_view b);

}  // namespace vr
