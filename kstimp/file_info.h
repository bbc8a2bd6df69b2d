// What the import knows of a file, the system's own way: picks the header.
#pragma once

#ifdef _WIN32
#include "kstimp/file_info_windows.h"
#else
#include "kstimp/file_info_posix.h"
#endif
