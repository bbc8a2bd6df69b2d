// Placeholder until the download lands.
#include "door/screens.h"

void DownloadPacket() {}
