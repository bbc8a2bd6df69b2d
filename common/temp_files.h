// Temporary files beside the file they will replace, named after the
// process that writes them, so that a later run can tell the ones whose
// writer was killed half-way and remove them.
//
// The directory may belong to another user than the one writing (root
// saving into a BBS user's door directory): nothing here opens or follows
// a link found there.
#pragma once

#include <string>

#include <sys/types.h>

// target + "." + tag + "<pid>": the name this process writes its
// temporary of target under. Whatever already stands under that name
// (left by an earlier process with this pid, or a link planted for it) is
// removed first, unless it is a directory.
std::string TemporaryName(const std::string& target, const char* tag);

// Makes the temporary of target under TemporaryName's name, new
// (O_EXCL) and never through a link (O_NOFOLLOW), for writing, with mode
// (less the umask). Returns the descriptor and sets name, or -1 with errno.
int CreateTemporary(const std::string& target, const char* tag, mode_t mode, std::string& name);

// Removes the temporaries of target (made by TemporaryName with the same
// tag, also with a suffix after the pid) whose process no longer runs:
// files of this user (of anyone, for root) and links of anyone. A link is
// removed, never followed.
void RemoveStaleTemporaries(const std::string& target, const char* tag);
