// What the shared open takes on Windows besides the open(2) flags that the
// CRT's <fcntl.h> has there.
#pragma once

#include "common/share_open.h"

// OpenWithRetry's flag for O_NOFOLLOW, which Windows lacks: a path whose
// last part is a reparse point (a symbolic link, a junction, a mount
// point) is not followed; the open fails with ELOOP instead.
inline constexpr int kOpenNoReparse = 0x40000000;
