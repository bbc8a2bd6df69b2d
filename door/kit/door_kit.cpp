#include "door/kit/door_kit.h"
DoorControl doorControl;
