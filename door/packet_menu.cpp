// Placeholder until the packet menu lands.
#include "door/screens.h"

void PacketMenu() {}
