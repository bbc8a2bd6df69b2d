// Windows has no pump: the console's screen buffer takes a frame whole in
// one call, and no reader of a pipe can fall behind it. The console there
// never asks for one; this is only what its members need to go away.
#include "common/mirror_pump.h"

std::unique_ptr<MirrorPump> MirrorPump::Open(int) { return nullptr; }

MirrorPump::~MirrorPump() = default;
