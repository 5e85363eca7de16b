/*
 * Turns three kinds of failure into text: the program's own error codes, system result numbers and
 * errno values, and caught C++ exceptions. Own codes are resolved by a linear scan of a constant
 * table that ends in a row with a null name; system numbers go through a second, separate table.
 * Neither lookup fails on an unknown code: the first falls back to row 0, the second to a
 * generated text. The only changing state read here is errno, so getLastErrorString must run
 * before another call overwrites it.
 */
#include "core/vrerrtab.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ios>
#include <new>

#include "core/vrtrace.h"

namespace vr {

namespace {

// Constant data, so the table is complete before any code of the program can
// report an error (no initialisation order to depend on).
constexpr ErrorTableEntry kTable[] = {
    {0, "UNKNOWN_ERR", 0, ""},
    {1000, "FILE_IDXVAL", 0x2000, "Bad index number"},
    {1010, "FILE_SIZE", 0x2000, "Unable to determine file size"},
    {1020, "FILE_OPEN", 0x2000, "Error Opening File"},
    {1030, "FILE_ACCESS", 0x2000, "Access Denied"},
    {1040, "FILE_TEMP", 0x2000, "Unable to create temporary file"},
    {1050, "FILE_MOVE", 0x2000, "Unable to move file"},
    {1060, "FILE_SET_EOF", 0x2000, "Unable to set end-of-file"},
    {1070, "FILE_LOCK_TIMEOUT", 0x2000, "File Lock Timeout"},
    {1080, "FILE_LOCK_ERR", 0x2000, "File Locking Error"},
    {1090, "FILE_UNLOCK_ERR", 0x2000, "Error Unlocking File"},
    {1100, "FILE_CLOSE", 0x2000, "Error Closing File"},
    {1110, "FILE_EOF", 0x2000, "Read past end of file"},
    {1120, "FILE_READ", 0x2000, "Error Reading File"},
    {1130, "FILE_WRITE", 0x2000, "Error Writing File"},
    {1140, "FILE_SEEK", 0x2000, "File Seek Error"},
    {1150, "FILE_REMOVE", 0x2000, "Unable to delete file"},
    {1160, "FILE_COPY", 0x2000, "Unable to copy file"},
    {1170, "FILE_GET_TIME", 0x2000, "Error reading last write time"},
    {1180, "BAD_TEMP_PATH", 0, "Temporary path invalid"},
    {1190, "FILE_BAD_VERSION", 0x2000, "Incompatible file version"},
    {1200, "CHANGE_DIR", 0, "Unable to set working directory"},
    {1300, "DB_CLOSE", 0x2040, "Error Closing Database"},
    {1310, "FILE_OPEN", 0x2040, "Error Opening File"},
    {1320, "FILE_CREATE", 0x2040, "Error Creating File"},
    {1330, "FILE_CLOSE", 0x2040, "Error Closing File"},
    {1340, "FILE_ADD", 0x2040, "Error Adding Records"},
    {1350, "FILE_READ", 0x2040, "Error Reading File"},
    {1360, "FILE_WRITE", 0x2040, "Error Writing File"},
    {1370, "FILE_DELETE", 0x2040, "Error Deleting Records"},
    {1375, "FILE_TXN_ERR", 0x2040, "Transaction Pending Error"},
    {1380, "FILE_LOCK_ERR", 0x2040, "File Locking Error"},
    {1385, "FILE_LOCK_TIMOUT", 0x2040, "File Lock Timeout"},
    {1390, "FILE_SEARCH", 0x2040, "Error Searching"},
    {1400, "FILE_STEP", 0x2040, "Error Stepping"},
    {1410, "FILE_COUNT", 0x2040, "Record Count Error"},
    {1420, "FILE_SEQNO", 0x2040, "Sequence Number Error"},
    {1430, "GET_KEY", 0x2040, "Error Forming Key"},
    {1440, "FILE_SETS", 0x2040, "Error Using Sets"},
    {1450, "COMPACT", 0x2040, "Error Compacting File"},
    {1460, "REBUILD", 0x2040, "Error Rebuilding Index File"},
    {1470, "READ_RES", 0x2040, "Error Reading Resource Record"},
    {1480, "UPDATE_RES", 0x2040, "Error Updating Resource Record"},
    {1490, "DELETE_RES", 0x2040, "Error Deleting Resource Record"},
    {1500, "DLL_CORRUPTED", 0, "Possible Corrupt Dll File"},
    {1510, "RESTORE_DATA", 0x1000, "Unable to restore data files"},
    {1610, "LL_FILE_OPEN", 0x2040, "Error Opening Low Level File"},
    {1620, "LL_FILE_CREATE", 0x2040, "Error Creating Low Level File"},
    {1630, "LL_FILE_CLOSE", 0x2040, "Error Closing Low Level File"},
    {1660, "LL_FILE_AVAIL", 0x2040, "Error Obtaining File Number"},
    {2000, "START_COMMAND", 0x100, "Unable to Start Command"},
    {2005, "DATA_CORRUPT", 0x1000, "Possible data corruption"},
    {2010, "PROGRAM_CORRUPT", 0x1A80, "Program file corrupt"},
    {2014, "ASSERT", 0x5400, "Assertion Failed!"},
    {2015, "ASSERT", 0x5400, "Assertion Failed!"},
    {2016, "EVAL_ERROR", 0x5400, "Expression Evaluation Failure!"},
    {2018, "SERVER_TIMEOUT", 0x1000, "Server Timeout"},
    {2020, "CTDLL_FAILURE", 0, "Unable to load File Handler DLL"},
    {2030, "CTREGISTER", 0x40, "Unable to Register File Handler DLL"},
    {2040, "CTSWITCH", 0x40, "Unable to Switch File Handler DLL"},
    {2050, "CTUNLOAD", 0x40, "Unable to Unload File Handler DLL"},
    {2060, "INITISAM", 0x40, "Unable to Initialize File Handler"},
    {2070, "TRANSACTION_ERR", 0x40, "Transaction Processing Error"},
    {2080, "FILE_BLOCK_ERR", 0x40, "File Blocking Error"},
    {3000, "PROGRAM_EXCEPTION", 0x9000, "Program Exception"},
    {3001, "ACCESS_VIOLATION", 0x9000, "Access Violation"},
    {4000, "REPORT_WRITER", 0x1000, "Report Writer"},
    {4001, "RW_STKOVF", 0x1000, "Report Writer Stack Overflow"},
    {4002, "RW_STKUND", 0x1000, "Report Writer Stack Underflow"},
    {4003, "RW_INTERNAL", 0x1000, "Report Writer Internal Error"},
    {4004, "RW_SAFLDLEN", 0x1000, "Standalone Field Length Error"},
    {4005, "RW_BADFN", 0x1000, "Invalid Function Name"},
    {4006, "RW_RECURS", 0x1000, "Report Writer Recursion Error"},
    {5000, "ME_SYMNOTFOUND", 0x1000, "Symbol Not Found"},
    {5001, "ME_SYMNOTFOUND", 0x1000, "Symbol Type Mismatch"},
    {5100, "REPORT_SERVER_UI", 0, "Internal Accelerator Error"},
    {5200, "NO_ZLR_CFG", 0x1000, "VRX Director Service not configured in System Configuration"},
    {5201, "ERR_CONMAN_INIT", 0, "Unable to connect to VRX Director Service"},
    {5202, "ERR_ZLR_CONNECTOR", 0, "Unable to connect to VRX Director Service"},
    {5203, "ERR_INSTMON_TIMEOUT", 0, "VRX Director Service Time-Out Error"},
    {5204, "ERR_INSTMON_CONNECT", 0, "Unable to connect to VRX Director Service"},
    {5205, "ERR_SERVER_CFG", 0, "Error in VRSRVR.CFG file"},
    {5206, "ERR_ZLR_VERSION", 0, "VRX Director Version Incompatible"},
    {5220, "ERR_TRANS_TIMEOUT", 0, "VRX Director Transaction Time-Out Error"},
    {0, nullptr, 0, nullptr},
};

// The last row is the terminator, so it is taken off the count: 85 initialisers give 84 rows.
// Loops that use the count therefore stop just short of the null name.
constexpr int kRows = static_cast<int>(sizeof kTable / sizeof kTable[0]) - 1;
// Adding or removing a row stops the build until this number is changed with it, so a row lost in
// an edit does not go unnoticed.
static_assert(kRows == 84, "the error table has 84 rows");

// The messages of the Win32 result numbers that our platform stand-ins give.
struct SysText {
  int code;
  const char* text;
};
// These numbers are a different series from the codes of kTable, and the two overlap: 1010 is
// FILE_SIZE in kTable but an invalid registry key here. A number must be looked up in the table of
// the layer it came from. The rows are searched one by one, so their order does not matter to the
// search, but a second row with the same number would never be reached.
constexpr SysText kSysTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1142, "An attempt was made to create more links on a file than the file system supports."},
    {1921, "The name of the file cannot be resolved by the system."},
};

// Works on its own copy, taken by value, and cuts only at the right end. Blanks at the front or
// inside the text stay, and a text made only of blanks becomes empty.
std::string trimRight(std::string s) {
  // The test for empty has to come first, because back() on an empty string is undefined.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.pop_back();
  return s;
}

// Code 5 with "Access is denied." gives "(5) Access is denied.". The longest head, "(-2147483648)
// ", takes 14 characters and the closing null, so 32 bytes hold it for every 32-bit int.
std::string withCode(int code, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "(%d) ", code);
  return head + text;
}

}  // namespace

// Hands out the constant array itself, not a copy. The pointer stays valid for the life of the
// program, and a caller can walk from it until it meets the null name.
const ErrorTableEntry* errorTable() {
  VR_TRACE("errorTable");
  return kTable;
}

int errorTableSize() {
  VR_TRACE("errorTableSize");
  return kRows;
}

// The scan stops at the null name rather than at a count, so the terminator must stay last. With
// two rows of one code the upper one wins. Code 1020 gives the FILE_OPEN row; 1025 matches nothing
// and gives row 0, whose code field is 0, so a caller that wants to print the number must keep the
// one it asked for. Names are no key: FILE_OPEN belongs to both 1020 and 1310.
const ErrorTableEntry* lookupError(int code) {
  VR_TRACE("lookupError");
  for (const ErrorTableEntry* row = kTable; row->name != nullptr; ++row) {
    if (row->code == code) return row;
  }
  return &kTable[0];
}

// Starts from the fallback text and replaces it when the table knows the code. For 7, which has no
// row, the result is "Unknown error: hex: 0x7 decimal: 7". With noFallback the text stays empty,
// yet withNumber still puts the number in front, so the result is then "(7) " and not an empty
// string.
std::string getErrorString(int code, bool withNumber, bool noFallback) {
  VR_TRACE("getErrorString");
  char unknown[96];
  // The cast shows a negative code as its bit pattern: -1 prints as 0xffffffff and decimal -1.
  // Even the longest result, about 50 characters, fits the 96 bytes.
  std::snprintf(unknown, sizeof unknown, "Unknown error: hex: 0x%x decimal: %d", static_cast<unsigned>(code),
                code);
  std::string text = noFallback ? std::string() : std::string(unknown);
  for (const SysText& t : kSysTexts) {
    if (t.code == code) {
      text = t.text;
      break;
    }
  }
  text = trimRight(text);
  return withNumber ? withCode(code, text) : text;
}

std::string getLastErrorString(bool withNumber) {
  VR_TRACE("getLastErrorString");
  // Saved before anything else in this body, since strerror_r and the string work below may change
  // errno. The same saved value serves both the text and the number, so the two always belong
  // together.
  const int err = errno;
  char buf[256];
  // The GNU strerror_r returns the text (possibly not in buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  // A std::string must not be built from a null pointer, hence the empty text in that case. The
  // text is copied here, so nothing returned depends on buf after the function ends.
  std::string s = trimRight(text != nullptr ? text : "");
  return withNumber ? withCode(err, s) : s;
}

// Tests the dynamic type by pointer casts, which give null on a mismatch where a reference cast
// would throw. The allocation case comes first because its own what() is usually not empty and
// would otherwise be returned below. Types derived from the tested ones match as well.
std::string getErrorMessage(const std::exception& e) {
  VR_TRACE("getErrorMessage");
  // Allocation failures carry only their type name; they have no text of
  // their own.
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "Unknown memory error";
  // Matters only when the exception brings no text: it then picks between the two general messages
  // at the end.
  const bool fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&e) != nullptr ||
                         dynamic_cast<const std::ios_base::failure*>(&e) != nullptr;
  // The text belongs to the exception object. Returning it as a std::string copies it, so the
  // result outlives e.
  const char* own = e.what();
  if (own != nullptr && *own != '\0') return own;
  return fileError ? "Unknown file error" : "Unknown error";
}

}  // namespace vr
