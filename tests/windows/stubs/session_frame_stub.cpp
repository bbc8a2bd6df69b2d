// The session's calls for test programs built without the session frame:
// no link of the session's, and nothing that ends a child's run.
#include "door/kit/kit_calls.h"

namespace kit {

Link* CurrentLink() { return nullptr; }

bool KitPoll() { return true; }

}   // namespace kit
