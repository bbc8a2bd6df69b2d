// The session's link for test programs built without the session frame: a
// test has none.
#include "door/kit/kit_calls.h"

namespace kit {

Link* CurrentLink() { return nullptr; }

}   // namespace kit
