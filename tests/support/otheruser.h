// A test child that runs as another user (a user who may only read a file,
// the user "nobody" of runAsNobody): every one becomes that user here.
#pragma once

#include <sys/types.h>

#include <vector>

namespace vr::test {

// In a forked child of a test running as the superuser: becomes user uid of
// group gid with the supplementary groups given (none by default), in that
// order. What the child loads from the build folder later (the engine
// libraries, loaded by their full path from VRX_ENGINE_DIR or the program's
// own folder) the user may not reach where the checkout sits (a clone in a
// private temporary folder, a home folder, both 0700): they are loaded
// first, while the child may still read them, under the names it loads
// them by, so that its own loads find them loaded and read nothing there.
// False when the user could not be become (errno says why).
bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups = {});

}  // namespace vr::test
