/*
 * Renames within one directory handle, failing if the target exists.
 */
#include <fcntl.h>
#include <stdio.h>

namespace vr {

int renameBeneath(int dir, const char* from, const char* to) {
  return ::renameat2(dir, from, dir, to, RENAME_NOREPLACE);
}

}  // namespace vr
