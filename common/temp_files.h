// Temporary files beside the file they will replace, named after the
// process that writes them, so that a later run can tell the ones whose
// writer was killed half-way and remove them.
#pragma once

#include <string>

// target + "." + tag + "<pid>": the name this process writes its
// temporary of target under.
std::string TemporaryName(const std::string& target, const char* tag);

// Removes the temporaries of target (made by TemporaryName with the same
// tag, also with a suffix after the pid) whose process no longer runs.
void RemoveStaleTemporaries(const std::string& target, const char* tag);
