// What setup does with files the way its system does it: the separator it
// ends directories with, a directory made, the import script put in place,
// and where the import program lies (setup_files_posix.cpp,
// setup_files_windows.cpp).
#pragma once

#include <string>

// The separator that ends every directory value SETUP stores: '/' on Unix,
// '\\' on Windows.
extern const char kDirectorySeparator;

// Whether path names its place from the root (Unix: "/..."; Windows: a
// drive's root, "C:\\...", or a share, "\\\\server\\...").
bool IsAbsolutePath(const std::string& path);

// Makes the directory at path. False only when a directory above it is
// missing; any other failure (above all: it exists already) is true.
bool MakeDirectoryAt(const std::string& path);

// The import script written to fd under temporary (written: all of it
// went out) is made executable (where the system has such a bit), flushed
// to the disk, closed and renamed over path. False (temporary removed, an
// old script at path left as it was) when any of that failed or written
// is false; fd is closed either way.
bool PutScriptInPlace(int fd, bool written, const std::string& temporary, const std::string& path, bool executable);

// Where kstimp is: beside the running program when it is there, else
// where the install puts it.
std::string DefaultImportProgram();
