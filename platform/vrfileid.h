// A file's identity as a record kept on disk names it: one that a reboot, a
// remount and another computer's mount of the same share do not change, and
// that a file put in its place does.
//
// The text is "<inode>.<birth seconds>.<birth nanoseconds>" in hex. The
// device number is never part of it: network mounts and many disks are
// given theirs when mounted, and two computers see one share under two.
// Where the file system keeps no birth time the birth part is "0.0", and the
// inode alone tells the file (a file removed and another made under the same
// name may then be taken for it when it was given the same inode).
#pragma once

#include <string>

struct statx;

namespace vr {

// The identity of what statx saw; empty when it gave no inode.
std::string fileIdentityText(const struct ::statx& st);

// The identity of name in the folder dirFd, the name itself when it is a
// link (AT_SYMLINK_NOFOLLOW); of dirFd itself when name is empty. Empty when
// it cannot be read.
std::string fileIdentityAt(int dirFd, const std::string& name);

// True when seen names the file recorded names: the same inode, and the same
// birth time where both know one. Also reads the form with the device in
// front ("<major>.<minor>.<inode>.<sec>.<nsec>"), whose device is passed
// over. False when either cannot be read.
bool sameFileIdentity(const std::string& recorded, const std::string& seen);

}  // namespace vr
