// The kit speaks CP437 through the shared table.
#pragma once

#include "common/cp437.h"

namespace kit {
using ::Cp437ToUnicode;
using ::UnicodeToCp437;
}  // namespace kit
