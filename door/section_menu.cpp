// Placeholder until the reading screens land.
#include "door/screens.h"

void SectionMenu() {}
