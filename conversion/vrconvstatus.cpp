/*
 * Keeps a status, a note and a data-left flag for each product code and turns them into display
 * text. productStatus decides which codes are real; the note and flag accessors ask it and give
 * other codes a scratch slot. All three return references into static storage, so callers read and
 * write the shared state directly.
 */
#include "conversion/vrconvstatus.h"

namespace vr {

namespace {
// Indexed by the product code itself, highest 6; slots 3 and 7 are never handed out.
int g_status[8] = {};
int g_dummy = 0;
std::string g_notes[8];
std::string g_dummyNote;
bool g_left[8] = {};
bool g_dummyLeft = false;
}  // namespace

std::string& productStatusNote(int productCode) {
  // Code 3 is in range, yet productStatus returns g_dummy for it, which the address comparison
  // catches.
  if (productCode < 0 || productCode >= 8 || &productStatus(productCode) == &g_dummy) {
    g_dummyNote.clear();
    return g_dummyNote;
  }
  return g_notes[productCode];
}

std::string productStatusSentence(int productCode) {
  const std::string& note = productStatusNote(productCode);
  // An unknown code has an empty note and status 0, giving " is not installed."
  return note.empty() ? statusSentence(productStatus(productCode)) : note;
}

int& productStatus(int productCode) {
  switch (productCode) {
    case PROD_SYSCONFIG:
    case PROD_BILLING:
    case PROD_CASEMGMT:
    case PROD_LEDGER:
    case PROD_TRUST:
    case PROD_PAYABLES:
      return g_status[productCode];
    default:
      // Zeroed at each request, so an earlier write through this slot does not linger.
      g_dummy = 0;
      return g_dummy;
  }
}

void resetProductStatuses() {
  for (int& s : g_status) s = 0;
  for (std::string& n : g_notes) n.clear();
  for (bool& l : g_left) l = false;
}

bool& productDataLeft(int productCode) {
  if (productCode < 0 || productCode >= 8 || &productStatus(productCode) == &g_dummy) {
    g_dummyLeft = false;
    return g_dummyLeft;
  }
  return g_left[productCode];
}

std::string statusSentence(int status) {
  // Matched as whole values, not bits: 5 (1 and 4 together) gives an empty sentence.
  switch (status) {
    case STAT_NOT_INSTALLED: return " is not installed.";
    case STAT_NO_V15: return " will not be converted. Version 15 is not installed.";
    case STAT_CONVERTED: return " has already been converted to Version 15.";
    case STAT_CONVERT: return " files will be converted to Version 15.";
    case STAT_OTHERS_FIRST: return " will not be converted. Other conversions must be done.";
    case STAT_NO_DATA: return " data not found, will not be converted.";
    case STAT_NEWER: return " data is for a version later than Version 15.";
    case STAT_OLD_PROGRAMS: return " will not be converted. Version 15 is not installed.";
    default: return std::string();
  }
}

std::string productDisplayName(int productCode) {
  switch (productCode) {
    case PROD_SYSCONFIG: return "System Configuration";
    case PROD_BILLING: return "Ardox";
    case PROD_CASEMGMT: return "Veltrano";
    case PROD_LEDGER: return "KLD";
    case PROD_TRUST: return "FDX";
    case PROD_PAYABLES: return "PVX";
    default: return std::string();
  }
}

}  // namespace vr
