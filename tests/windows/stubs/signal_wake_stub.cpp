// The kit's wake-up for test programs built without its signals: none.
#include "door/kit/kit_signals.h"

namespace kit {

int SignalWakeFd() { return -1; }

}   // namespace kit
