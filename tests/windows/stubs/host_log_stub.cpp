// The host's log for test programs built without it: there is none.
#include "door/kit/host_log.h"

namespace kit {

int HostLogFd(const Link* /*link*/) { return -1; }

}   // namespace kit
