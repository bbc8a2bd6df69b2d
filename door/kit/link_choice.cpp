// Placeholder until the caller's links land.
#include "door/kit/kit_internal.h"

namespace kit {

std::unique_ptr<Link> ChooseLink(const DropFileInfo&, std::string& error) {
    error = "Caller links are not supported yet.";
    return nullptr;
}

}  // namespace kit
