// The signal numbers the kit acts on (SIGHUP, SIGTERM, SIGINT). Windows'
// CRT has no SIGHUP; the kit there notes the console's closing by the
// number POSIX gives the hang-up.
#pragma once

#include <csignal>

#ifndef SIGHUP
#define SIGHUP 1
#endif
