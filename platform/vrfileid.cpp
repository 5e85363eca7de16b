/*
 * Writes a file's inode number and birth time as hex text and compares two such texts, to tell
 * whether they name the same file. statx supplies the values; a failure or a missing inode gives
 * an empty text, which sameFileIdentity never matches, not even with another empty one.
 */
#include "platform/vrfileid.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vr {

namespace {

struct Identity {
  unsigned long long inode = 0;
  unsigned long long bornSec = 0;
  unsigned long long bornNsec = 0;
  bool born() const { return bornSec != 0 || bornNsec != 0; }
};

// Hex fields separated by dots, nothing else: 3 of them, or 5 with the
// device's two in front.
bool parse(const std::string& text, Identity* out) {
  std::vector<unsigned long long> fields;
  size_t at = 0;
  // The <= lets a trailing dot yield an empty field, which is refused like an empty text.
  while (at <= text.size()) {
    const size_t dot = std::min(text.find('.', at), text.size());
    const std::string field = text.substr(at, dot - at);
    // At most 16 hex digits fit 64 bits, so stoull below cannot overflow and throw.
    if (field.empty() || field.size() > 16 || field.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    fields.push_back(std::stoull(field, nullptr, 16));
    at = dot + 1;
  }
  if (fields.size() != 3 && fields.size() != 5) return false;
  // With 5 fields this is 2, which skips the device's pair.
  const size_t first = fields.size() - 3;
  out->inode = fields[first];
  out->bornSec = fields[first + 1];
  out->bornNsec = fields[first + 2];
  return true;
}

}  // namespace

std::string fileIdentityText(const struct ::statx& st) {
  if ((st.stx_mask & STATX_INO) == 0) return std::string();
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  char text[64];
  std::snprintf(text, sizeof text, "%llx.%llx.%x", static_cast<unsigned long long>(st.stx_ino),
                born ? static_cast<unsigned long long>(st.stx_btime.tv_sec) : 0ULL, born ? st.stx_btime.tv_nsec : 0U);
  return text;
}

std::string fileIdentityAt(int dirFd, const std::string& name) {
  struct ::statx st {};
  // An empty name asks about dirFd itself; a symbolic link given by name is identified as the
  // link, not its target.
  const int flags = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (::statx(dirFd, name.c_str(), flags, STATX_INO | STATX_BTIME, &st) != 0) return std::string();
  return fileIdentityText(st);
}

bool sameFileIdentity(const std::string& recorded, const std::string& seen) {
  Identity a;
  Identity b;
  if (!parse(recorded, &a) || !parse(seen, &b)) return false;
  if (a.inode != b.inode) return false;
  // Where one of the two knows no birth time, the inode alone.
  return !a.born() || !b.born() || (a.bornSec == b.bornSec && a.bornNsec == b.bornNsec);
}

}  // namespace vr
