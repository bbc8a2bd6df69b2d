// Placeholder until the drop-file readers land.
#include "door/kit/kit_internal.h"

namespace kit {

bool ReadDropFile(const char*, DropFileInfo&, std::string& error) {
    error = "Drop files are not supported yet.";
    return false;
}

}  // namespace kit
