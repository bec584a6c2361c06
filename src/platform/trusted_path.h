#pragma once
// Whether a file may be trusted with running code or choosing settings: only
// when nobody but this user and root could have put it there or changed it.
// A library or a karvelo.cfg that another user could plant beside the program
// would otherwise run as whoever starts the station, root included.

#include <sys/types.h>

#include <string>

namespace karvelo::platform {

// Empty when `path` and every folder above it up to "/", both as written and
// with its links resolved, belong to `user` or root and are writable by no one
// else; a folder with the sticky bit (like /tmp) may be writable by others
// above it, since they cannot replace what is not theirs. Otherwise why not,
// naming the file or folder: "bad ownership or modes for directory /opt/x
// (writable by others)". A link on the way must belong to `user` or root too.
std::string UntrustedReason(const std::string& path, uid_t user);

// The same for the running program's effective user.
std::string UntrustedReason(const std::string& path);

}  // namespace karvelo::platform
